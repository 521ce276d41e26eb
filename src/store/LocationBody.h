#pragma once
// The body of a location message, {"lat","lon"[,"address"]}, read into what a
// location row keeps. A live message and a synced history entry are stored by
// this one reader, so one message lands at the same place whichever way it came.

#include <string>
#include <string_view>

namespace yx::store {

struct Location {
    std::string address;
    double latitude = 0;
    double longitude = 0;
};

// Never throws: a body that is no JSON object gives 0, 0 and no address; an
// address that is no string reads as none; a coordinate that is absent or no
// number reads as 0, and one written as a quoted number (some senders quote
// theirs) as that number.
[[nodiscard]] Location parseLocation(std::string_view body);

}  // namespace yx::store
