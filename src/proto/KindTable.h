#pragma once
// Handlers by message kind (the request encoders, the response decoders): each
// area keeps its rows in a table of its own, and lookups go through one array
// indexed by kind, laid out from those rows once.

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <span>

namespace yx::wire {

// Kinds run from 0 to the schema's end marker, E_MSG_TYPE_END (checked where the
// wire helpers are compiled, so this header stays free of the generated code).
inline constexpr std::int32_t kKindCount = 402;

template <typename Handler>
struct KindRow {
    std::int32_t kind;
    Handler handler;
};

template <typename Handler>
class KindTable {
  public:
    // A row outside the kinds, without a handler, or a kind in two rows is our
    // own programming error: it stops the process at once rather than hand one
    // kind's message to another kind's handler.
    KindTable(const char* name, std::initializer_list<std::span<const KindRow<Handler>>> areas) {
        for (const auto area : areas) {
            for (const KindRow<Handler>& row : area) {
                if (row.kind < 0 || row.kind >= kKindCount || !row.handler)
                    fault(name, "row outside the kinds", row.kind);
                Handler& slot = handlers_[static_cast<std::size_t>(row.kind)];
                if (slot) fault(name, "kind listed twice", row.kind);
                slot = row.handler;
            }
        }
    }

    // The kind's handler; nullptr when it has none.
    Handler operator[](std::int32_t kind) const {
        if (kind < 0 || kind >= kKindCount) return nullptr;
        return handlers_[static_cast<std::size_t>(kind)];
    }

  private:
    [[noreturn]] static void fault(const char* name, const char* what, std::int32_t kind) {
        std::fprintf(stderr, "%s: %s (kind %d)\n", name, what, kind);
        std::abort();
    }

    std::array<Handler, kKindCount> handlers_{};
};

}  // namespace yx::wire
