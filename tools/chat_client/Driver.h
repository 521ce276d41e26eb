#pragma once
// What the parts of yx_chat_client share: the JSON lines it prints and the
// shape of its commands.

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace yx::platform {
class ManualTimeSource;
}  // namespace yx::platform

namespace chat_client {

using json = nlohmann::json;
using Command = std::function<void(const json& args)>;

// Prints one JSON object as one line on standard output (any thread).
void emit(const json& line);

// The result line of a command that answers nothing more.
inline void done(const std::string& cmd) {
    emit({{"event", "result"}, {"cmd", cmd}});
}

// Text or JSON null.
inline json optionalJson(const std::optional<std::string>& v) {
    return v ? json(*v) : json(nullptr);
}

// text, reply, forward, edit, location, contact and read (ChatCommands.cpp).
void addChatCommands(std::map<std::string, Command>& commands);

// createGroup, addMembers, removeMember, makeAdmin, adminsOnly, renameGroup,
// leaveGroup, deleteGroup, groups, groupText and groupRead (GroupCommands.cpp).
void addGroupCommands(std::map<std::string, Command>& commands);
// photo, video, audio, file, fetch, transfer, suspend, resume, cancel and
// saveToRoll (MediaCommands.cpp).
void addMediaCommands(std::map<std::string, Command>& commands);
// call, answer, decline, ring, hold, unhold, dtmf, mute, record, end
// and stats (CallCommands.cpp); also prints incoming calls and call events.
void addCallCommands(std::map<std::string, Command>& commands);
// statusPost, statusList, statusPosts, statusView, statusViewers, statusDelete,
// statusGroups, statusContacts, statusPrivacy and readReceipts (StatusCommands.cpp).
void addStatusCommands(std::map<std::string, Command>& commands);
// sms, addressBook, promptContacts, importContacts, contacts, block and unblock
// (ContactsCommands.cpp).
void addContactsCommands(std::map<std::string, Command>& commands);
// The call engine's settings from the command line: ICE on one local address
// (empty: every interface); with a test tone (Hz, empty: the microphone) the
// calls also capture a test pattern and keep the far end's audio for "stats".
void configureCallEngine(const std::string& iceAddress, const std::string& testToneHz);
// How many threads the process has made, and malloc's arenas: per arena the
// bytes it holds and holds free, and the kinds of threads that used it, running
// and ended (ThreadCensus.cpp). Empty under the sanitizers.
json threadCensus();
// typing, presence, delete, disappear, clock, diskFull, busyWaits, memory and trim
// (ExtrasCommands.cpp).
// The clock command needs the main loop's manual time source.
void addExtrasCommands(std::map<std::string, Command>& commands,
                       std::shared_ptr<yx::platform::ManualTimeSource> manualTime);

}  // namespace chat_client
