#pragma once
// Debug text of wire messages for the log, with credentials hidden.

#include <string>

namespace google::protobuf {
class Message;
}

namespace yx::dispatch {

// The message's debug text with the value of every credential field (see
// yx::isSecretWireField), at any depth, shown as "<redacted>".
std::string redactedDebugString(const google::protobuf::Message& message);

}  // namespace yx::dispatch
