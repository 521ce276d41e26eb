#pragma once
// Chat records as the wire carries them, handed to one chat object through the
// SDK's real inbound dispatch: the kind's decoder builds the record, the answer
// door meets it with its request, and the chat gets it at the entry point the
// dispatch picks for the kind (as the session controller passes it on). Only
// for test programs that link the dispatch.

#include "support/WireDispatch.h"
#include "support/WireOf.h"
#include "support/WireRecord.h"

#include <YXKeys.h>
#include <YXSessionController.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace yx::test {

// The frame of a chat message's `fields` (wireOf). A message carries its old
// id only beside a reply, forward or edit flag, so the old id goes in once the
// flags are in place.
inline WireRecord chatWireOf(YXResponse fields) {
    auto old = fields.extract(kQZOldChatId);
    WireRecord w = wireOf(fields);
    if (!old) return w;
    const auto* field = wire_of::root(w)->GetDescriptor()->FindFieldByLowercaseName("soldchatid");
    const auto* id = old.mapped().stringPtr();
    if (!field || !id) wire_of::cannot(w, kQZOldChatId);
    w.set(field->name(), *id);
    if (!wire_of::reads(w, kQZOldChatId, old.mapped())) wire_of::cannot(w, kQZOldChatId);
    return w;
}

// Delivers `frame` through the dispatch to `chat`, its request met in
// `registry`.
inline void toChat(XYChatDelegate& chat, YXIDGenerator& registry, const WireRecord& frame) {
    struct Forward final : NetworkChatDelegate {
        explicit Forward(XYChatDelegate& c) : chat(c) {}
        XYChatDelegate& chat;
        void onChatResponse(yx::dispatch::Answer r) override { chat.onChatResponse(r); }
        void onGroupChatResponse(yx::dispatch::Answer r) override { chat.onGroupChatResponse(r); }
        void onSelfChatRequest(yx::dispatch::Answer r) override { chat.onSelfChatRequest(r); }
        void onSelfGroupChatResponse(yx::dispatch::Answer r) override {
            chat.onSelfGroupChatResponse(r);
        }
        void onCreateGroupResponse(yx::dispatch::Answer) override {}
    };
    const auto forward = std::make_shared<Forward>(chat);
    yx::dispatch::Receivers receivers;
    receivers.chat = forward;
    receivers.registry = &registry;
    deliverThroughDispatch(receivers, frame);
}

// The same for the frame of `fields` (chatWireOf).
inline void toChat(XYChatDelegate& chat, YXIDGenerator& registry, const YXResponse& fields) {
    toChat(chat, registry, chatWireOf(fields));
}

}  // namespace yx::test
