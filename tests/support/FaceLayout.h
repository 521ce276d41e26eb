#pragma once
// A public class kept as a face: its bases and one pointer to the SDK's own
// object, nothing else, so that a change to what the SDK keeps never moves a
// host's offsets or sizes. Checked at compile time against a probe with the
// same bases and one pointer.

#include <type_traits>

namespace yx::test {

template <class... Bases>
struct OnePointerOver : Bases... {
    void* internal;
};

template <class Face, class... Bases>
inline constexpr bool kIsFace = (std::is_base_of_v<Bases, Face> && ...) &&
                                sizeof(Face) == sizeof(OnePointerOver<Bases...>) &&
                                alignof(Face) == alignof(OnePointerOver<Bases...>);

}  // namespace yx::test

// YX_STATIC_ASSERT_FACE(YXCall, XYCallSession, std::enable_shared_from_this<YXCall>):
// the face, then every base it has.
#define YX_STATIC_ASSERT_FACE(Face, ...)                            \
    static_assert(::yx::test::kIsFace<Face, __VA_ARGS__>, #Face     \
                  " keeps more than one pointer beside its bases: " \
                  "move its data into the SDK's own object")
