// The address book kept as vCard text, one file or a folder, read by our own parser.

#include "contacts/VCardAddressBook.h"

#include <yx/Log.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <unordered_set>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace yx {
namespace {

// --- text helpers -------------------------------------------------------------

char asciiLower(char c) {
    // Tests the ASCII range directly, so the result does not depend on the process's locale, and
    // the bytes of a multi-byte UTF-8 character, all above this range, pass unchanged.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = asciiLower(c);
    return out;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    // The sizes are compared first: std::equal with one end iterator would otherwise read past a
    // shorter `b`.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return asciiLower(x) == asciiLower(y);
           });
}

bool endsWithIgnoreCase(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() &&
           equalsIgnoreCase(s.substr(s.size() - suffix.size()), suffix);
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = asciiLower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Quoted-printable; a "=" not followed by two hex digits is kept as it is.
std::string decodeQuotedPrintable(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Both digits must lie inside the text: in "a=4" the "=" has only one character after it
        // and is kept. For "=41" the values 4 and 1 give 4 * 16 + 1 = 65, "A", and the index moves
        // past all three characters.
        if (s[i] == '=' && i + 2 < s.size()) {
            const int hi = hexValue(s[i + 1]);
            const int lo = hexValue(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

// Base64, skipping anything outside its alphabet (line breaks, white space).
std::string decodeBase64(std::string_view s) {
    std::string out;
    out.reserve(s.size() / 4 * 3);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : s) {
        int v;
        if (c >= 'A' && c <= 'Z') {
            v = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            v = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            v = c - '0' + 52;
        } else if (c == '+') {
            v = 62;
        } else if (c == '/') {
            v = 63;
        } else {
            continue;
        }
        // Before a character is added at most 6 bits wait, so at most 12 are in use and the 24-bit
        // mask cuts off only bits already written. "TW" gives 19 and 22: 12 bits, 0x4D6, whose
        // upper eight are 0x4D, "M"; the other 4 wait for the next character. Padding "=" is
        // skipped above, and fewer than 8 bits left at the end are dropped.
        acc = ((acc << 6) | static_cast<std::uint32_t>(v)) & 0xFFFFFF;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

std::string latin1ToUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out.push_back(ch);
        } else {
            // A Latin-1 byte is its own code point, so two UTF-8 bytes always hold it: 0xE9
            // becomes 0xC3 (0xC0 with the top two bits) and 0xA9 (0x80 with the low six).
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Backslash escapes of text values: \n and \N are line breaks, any other
// escaped character stands for itself. With `commaAsSpace`, an unescaped comma
// (a list separator inside a structured component) becomes a space.
std::string unescape(std::string_view s, bool commaAsSpace = false) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // An escaped comma is used up here and never reaches the separator branch, so with
        // `commaAsSpace` the text "a\,b,c" becomes "a,b c". A lone backslash at the very end has
        // nothing to escape and is kept.
        if (s[i] == '\\' && i + 1 < s.size()) {
            const char n = s[++i];
            out.push_back(n == 'n' || n == 'N' ? '\n' : n);
        } else if (commaAsSpace && s[i] == ',') {
            out.push_back(' ');
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// Splits on `sep` where it is not escaped by a backslash.
std::vector<std::string_view> splitUnescaped(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Steps over the escaped character whatever it is, so an escaped backslash followed by
        // `sep` still splits. The parts keep their escapes; callers run unescape() on each
        // afterwards, since doing it first would lose the difference between the two kinds of
        // separator.
        if (s[i] == '\\') {
            ++i;
        } else if (s[i] == sep) {
            parts.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    // The rest is added even when it is empty, so there is at least one part for any input.
    // Callers rely on this when they take front() without a check.
    parts.push_back(s.substr(start));
    return parts;
}

// --- content lines ------------------------------------------------------------

struct Property {
    std::string group;               // "item1" of "item1.TEL", lower case
    std::string name;                // upper-case-insensitive name, lower case here
    std::vector<std::string> types;  // TYPE values and bare parameters, lower case
    bool quotedPrintable = false;
    bool base64 = false;
    bool latin1 = false;
    bool uriValue = false;
    // A view into the line given to parseLine(), so a Property must not outlive that line or a
    // change to it.
    std::string_view value;  // raw, still encoded and escaped
};

// The position of the first ':' outside double quotes, or npos.
std::size_t valueColon(std::string_view line) {
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') {
            // A quoted parameter may hold a colon, as in LABEL="a:b", which must not end the head.
            // If a quote is never closed, no later colon counts and parseLine() drops the line.
            quoted = !quoted;
        } else if (line[i] == ':' && !quoted) {
            return i;
        }
    }
    return std::string_view::npos;
}

void addTypes(std::string_view list, std::vector<std::string>& types) {
    std::size_t start = 0;
    // The bound is inclusive and `start` moves one past the separator, so the loop ends when the
    // last item has set it to size + 1. Quotes go from each item's ends separately, so a list
    // quoted as a whole, "work,voice", gives the types work and voice; empty items are dropped.
    while (start <= list.size()) {
        std::size_t end = list.find(',', start);
        if (end == std::string_view::npos) end = list.size();
        std::string_view t = list.substr(start, end - start);
        if (!t.empty() && t.front() == '"') t.remove_prefix(1);
        if (!t.empty() && t.back() == '"') t.remove_suffix(1);
        if (!t.empty()) types.push_back(lower(t));
        start = end + 1;
    }
}

std::optional<Property> parseLine(std::string_view line) {
    const std::size_t colon = valueColon(line);
    if (colon == std::string_view::npos) return std::nullopt;
    Property p;
    p.value = line.substr(colon + 1);
    const std::string_view head = line.substr(0, colon);
    std::size_t start = 0;
    bool first = true;
    bool quoted = false;
    // Runs one step past the end of the head so that the last part is cut by the same code as the
    // others. "item1.TEL;TYPE=cell" gives the group "item1", the name "tel" and the type "cell"; a
    // semicolon inside quotes does not cut.
    for (std::size_t i = 0; i <= head.size(); ++i) {
        if (i < head.size() && head[i] == '"') quoted = !quoted;
        if (i < head.size() && (head[i] != ';' || quoted)) continue;
        const std::string_view part = head.substr(start, i - start);
        start = i + 1;
        if (first) {
            first = false;
            const std::size_t dot = part.rfind('.');
            if (dot != std::string_view::npos) {
                p.group = lower(part.substr(0, dot));
                p.name = lower(part.substr(dot + 1));
            } else {
                p.name = lower(part);
            }
            continue;
        }
        const std::size_t eq = part.find('=');
        // With no "=" in the part, `eq` is npos and the key is the whole part, which is what the
        // bare-parameter branch below looks at.
        const std::string key = lower(part.substr(0, eq));
        const std::string_view val =
            eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1);
        const std::string lval = lower(val);
        if (eq == std::string_view::npos) {
            // vCard 2.1 writes parameters bare: "TEL;CELL;QUOTED-PRINTABLE:".
            if (key == "quoted-printable") {
                p.quotedPrintable = true;
            } else if (key == "base64") {
                p.base64 = true;
            } else {
                p.types.push_back(key);
            }
        } else if (key == "type") {
            addTypes(val, p.types);
        } else if (key == "encoding") {
            p.quotedPrintable = lval == "quoted-printable";
            p.base64 = lval == "b" || lval == "base64";
        } else if (key == "charset") {
            p.latin1 = lval == "iso-8859-1" || lval == "latin1" || lval == "windows-1252";
        } else if (key == "value") {
            p.uriValue = lval == "uri";
        }
    }
    if (p.name.empty()) return std::nullopt;
    return p;
}

// The text of a value (or of one component of it) after its transfer encoding
// and character set.
std::string decoded(const Property& p, std::string_view raw) {
    // The transfer encoding is undone first because it yields bytes in the card's character set;
    // only then can those bytes be turned into UTF-8. Quoted-printable wins when both encodings
    // are marked.
    std::string s = p.quotedPrintable ? decodeQuotedPrintable(raw)
                    : p.base64        ? decodeBase64(raw)
                                      : std::string(raw);
    return p.latin1 ? latin1ToUtf8(s) : s;
}

// A card's text without control characters (C0 but line breaks and tabs,
// DEL): a NUL or an escape sequence in a name or a number would travel into
// the store's keys, the service and the host's screen.
std::string withoutControls(std::string s, bool keepBreaks = true) {
    std::erase_if(s, [keepBreaks](char c) {
        // Compared as unsigned: where char is signed, the bytes of a UTF-8 character would be
        // negative, fall below 0x20 and be erased. A carriage return is removed even with
        // `keepBreaks`.
        const auto b = static_cast<unsigned char>(c);
        if (keepBreaks && (c == '\n' || c == '\t')) return false;
        return b < 0x20 || b == 0x7F;
    });
    return s;
}

std::string textValue(const Property& p, bool commaAsSpace = false) {
    // Control characters are taken out last, because decoding can create them: "=00" is harmless
    // text until it becomes a NUL.
    return withoutControls(unescape(decoded(p, p.value), commaAsSpace));
}

std::vector<std::string> components(const Property& p) {
    std::vector<std::string> out;
    // Splits the raw value before decoding, so a semicolon written as "=3B" stays inside its
    // component. "Doe;Jane;;;" gives five components, the last three empty.
    for (std::string_view c : splitUnescaped(p.value, ';')) {
        out.push_back(withoutControls(unescape(decoded(p, c), /*commaAsSpace=*/true)));
    }
    return out;
}

std::string telLabel(const std::vector<std::string>& types) {
    const auto has = [&](std::string_view t) {
        return std::find(types.begin(), types.end(), t) != types.end();
    };
    // The order decides between several types: fax comes before the places so that it can combine
    // with them ("home" and "fax" give "home fax"), and a number marked both "cell" and "work" is
    // "mobile". Types that match nothing here, such as "voice", leave the label empty.
    if (has("fax")) return has("home") ? "home fax" : has("work") ? "work fax" : "other fax";
    if (has("pager")) return "pager";
    if (has("cell") || has("mobile")) return "mobile";
    if (has("iphone")) return "iPhone";
    if (has("main")) return "main";
    if (has("home")) return "home";
    if (has("work")) return "work";
    if (has("other")) return "other";
    return {};
}

// A number given as a "tel:" address: the address without its parameters.
std::string telNumber(const Property& p) {
    std::string v = textValue(p);
    // Only an address is cut at its first semicolon: "tel:123;ext=4" becomes "123". A number given
    // as plain text keeps everything after a semicolon.
    if (p.uriValue || v.starts_with("tel:") || v.starts_with("TEL:")) {
        if (v.size() >= 4 && equalsIgnoreCase(std::string_view(v).substr(0, 4), "tel:"))
            v.erase(0, 4);
        const std::size_t semi = v.find(';');
        if (semi != std::string::npos) v.erase(semi);
    }
    return withoutControls(std::move(v), /*keepBreaks=*/false);
}

// Labels written as "_$!<Mobile>!$_" are keys of the writer's own label set.
std::string customLabel(std::string s) {
    // The two markers take four characters each, so anything longer than 8 has a name between
    // them. Labels without the markers keep their case.
    if (s.size() > 8 && s.starts_with("_$!<") && s.ends_with(">!$_"))
        s = lower(s.substr(4, s.size() - 8));
    return s;
}

// Collects the properties of one card between start() and finish(). A group's label may come
// before or after its number, so labels and groups are kept apart while lines arrive and are
// joined only in finish(). One builder serves many cards in turn.
class CardBuilder {
  public:
    void start() {
        // Every field is reset, because finish() moves parts of the last card out and leaves the
        // rest of its state behind.
        card_ = YXAddressBookContact{};
        telGroups_.clear();
        groupLabels_.clear();
        formattedName_.clear();
        active_ = true;
    }
    bool active() const { return active_; }

    void add(const Property& p) {
        if (p.name == "uid") {
            card_.identifier = textValue(p);
        } else if (p.name == "n") {
            auto c = components(p);
            // N may be written with fewer than five components; filling up with empty strings
            // makes the five indexes below valid. Components past the fifth are ignored.
            c.resize(std::max<std::size_t>(c.size(), 5));
            card_.familyName = std::move(c[0]);
            card_.givenName = std::move(c[1]);
            card_.middleName = std::move(c[2]);
            card_.namePrefix = std::move(c[3]);
            card_.nameSuffix = std::move(c[4]);
        } else if (p.name == "fn") {
            formattedName_ = textValue(p);
        } else if (p.name == "org") {
            // Only the first component, the organisation itself, is taken; units after it are left
            // out.
            card_.organizationName = components(p).front();
        } else if (p.name == "nickname") {
            const std::string text = decoded(p, p.value);
            // Takes the first of a comma-separated list, splitting before unescaping so that an
            // escaped comma remains part of the nickname.
            card_.nickname = withoutControls(unescape(splitUnescaped(text, ',').front()));
        } else if (p.name == "kind") {
            const std::string kind = lower(textValue(p));
            if (kind == "org" || kind == "organization") {
                card_.type = YXAddressBookContactType::Organization;
            }
        } else if (p.name == "x-abshowas") {
            if (equalsIgnoreCase(textValue(p), "company")) {
                card_.type = YXAddressBookContactType::Organization;
            }
        } else if (p.name == "tel") {
            card_.phoneNumbers.push_back({telLabel(p.types), telNumber(p)});
            // Pushed for every number, even with an empty group, so that telGroups_[i] belongs to
            // phoneNumbers[i]; finish() indexes one by the other.
            telGroups_.push_back(p.group);
        } else if (p.name == "x-ablabel" && !p.group.empty()) {
            // The first label of a group counts.
            if (!groupLabels_.contains(p.group))
                groupLabels_.emplace(p.group, customLabel(textValue(p)));
        }
    }

    YXAddressBookContact finish(std::string fallbackId) {
        active_ = false;
        // Needs to run before the caller sees the card: a UID that is absent, or empty after its
        // control characters are removed, gives way to the id made from the card's place.
        if (card_.identifier.empty()) card_.identifier = std::move(fallbackId);
        const bool noName = card_.familyName.empty() && card_.givenName.empty() &&
                            card_.middleName.empty() && card_.namePrefix.empty() &&
                            card_.nameSuffix.empty();
        // vCard 4.0 makes N optional; FN then carries the name.
        if (noName && !formattedName_.empty() && formattedName_ != card_.organizationName) {
            // FN equal to the organisation's name is not copied, so a company's card does not also
            // get that name as a person's given name. This can only be decided here, once ORG has
            // been read wherever it stood in the card.
            card_.givenName = std::move(formattedName_);
        }
        // A group label names the first number of its group only: a card that
        // repeated one long label over many numbers would otherwise multiply it.
        for (std::size_t i = 0; i < telGroups_.size(); ++i) {
            if (telGroups_[i].empty()) continue;
            auto it = groupLabels_.find(telGroups_[i]);
            if (it == groupLabels_.end()) continue;
            // Replaces the label that telLabel() made from the types. Erasing the group's entry
            // afterwards makes later numbers of that group miss the lookup and keep their type
            // label.
            card_.phoneNumbers[i].label = std::move(it->second);
            groupLabels_.erase(it);
        }
        return std::move(card_);
    }

  private:
    YXAddressBookContact card_;
    std::vector<std::string> telGroups_;
    std::unordered_map<std::string, std::string> groupLabels_;
    std::string formattedName_;
    bool active_ = false;
};

bool isQuotedPrintableLine(std::string_view line) {
    const std::size_t colon = valueColon(line);
    if (colon == std::string_view::npos) return false;
    const std::string head = lower(line.substr(0, colon));
    // Searches the whole head, so it finds both the bare 2.1 parameter and the ENCODING= form
    // without a full parseLine() of a line that is still incomplete.
    return head.find("quoted-printable") != std::string::npos;
}

// --- files ----------------------------------------------------------------------

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        // A negative value is a failed open and owns nothing. Copying is deleted because two
        // owners would close the same descriptor twice, the second time perhaps another file's.
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// Missing is kept apart from the failures because enumerateContacts() passes over a folder's file
// that has gone, while the other two make it return false.
enum class ReadResult { Ok, Missing, Unreadable, TooLarge };

ReadResult readFile(const std::filesystem::path& path, std::string& out) {
    // Non-blocking, so that a FIFO in place of the file cannot hang the reader.
    Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (f.fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? ReadResult::Missing : ReadResult::Unreadable;
    struct stat st {};
    // Checks the opened descriptor, not the path, so the answer holds for the file that is read
    // even if the path is replaced meanwhile.
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return ReadResult::Unreadable;
    if (static_cast<std::uint64_t>(st.st_size) > VCardAddressBook::kMaxFileSize)
        return ReadResult::TooLarge;
    out.clear();
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return ReadResult::Unreadable;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        // Checked again while reading, as the file may grow after fstat(). `out` therefore passes
        // the limit by at most one buffer, and on any result but Ok its contents are not to be
        // used.
        if (out.size() > VCardAddressBook::kMaxFileSize) return ReadResult::TooLarge;
    }
    return ReadResult::Ok;
}

bool isVcfName(std::string_view name) {
    // The length test asks for at least one character before the suffix, so a file named just
    // ".vcf" does not count.
    return name.size() > 4 && endsWithIgnoreCase(name, ".vcf");
}

}  // namespace

// Joins physical lines into logical ones and hands each to `handle` when the next line shows that
// it is complete. Lines that do not parse are passed over, and a card whose END never comes is not
// returned.
std::vector<YXAddressBookContact> parseVCards(std::string_view text, std::string_view idPrefix) {
    std::vector<YXAddressBookContact> cards;
    CardBuilder builder;
    int depth = 0;  // nested cards (a 2.1 AGENT) are passed over
    std::size_t index = 0;
    bool version21 = false;
    std::string logical;
    bool haveLogical = false;
    std::optional<bool> logicalIsQp;  // worked out once per logical line

    const auto handle = [&](std::string_view line) {
        auto p = parseLine(line);
        if (!p) return;
        if (p->name == "begin" && equalsIgnoreCase(trimmed(p->value), "vcard")) {
            // Only the outermost BEGIN starts the builder. Inner ones just raise the depth, so
            // that their lines are skipped and their END does not finish the outer card.
            if (++depth == 1) {
                builder.start();
                version21 = false;
            }
            return;
        }
        if (p->name == "end" && equalsIgnoreCase(trimmed(p->value), "vcard")) {
            if (depth == 1 && builder.active()) {
                cards.push_back(
                    builder.finish(std::string(idPrefix) + "#" + std::to_string(index)));
                // Counts finished cards, so the number in a fallback id is the card's position in
                // the result: the first gets "#0" after the prefix. enumerateContacts() builds the
                // same form from its own index.
                ++index;
            }
            // A stray END leaves the depth at zero; a negative depth would keep the next BEGIN
            // from reaching 1, and its card would be lost.
            if (depth > 0) --depth;
            return;
        }
        if (depth != 1) return;
        // Takes effect for the folded lines that follow; until a card's VERSION line has been
        // handled, folds are joined as in the later versions.
        if (p->name == "version") version21 = p->value == "2.1";
        builder.add(*p);
    };

    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view physical = text.substr(pos, end - pos);
        // CRLF, LF or a lone CR ends a line.
        pos = end;
        // Taking an optional CR and then an optional LF consumes a CRLF pair as one ending;
        // otherwise an empty line would appear between two lines and break up folded values.
        if (pos < text.size() && text[pos] == '\r') ++pos;
        if (pos < text.size() && text[pos] == '\n') ++pos;

        // After "NOTE:ab", the line " cd" makes "NOTE:abcd", or "NOTE:ab cd" in version 2.1. An
        // empty line continues nothing by this rule.
        if (haveLogical && !physical.empty() && (physical[0] == ' ' || physical[0] == '\t')) {
            // Folded: the line break and (except in 2.1, where it is part of the
            // value) the one white-space character that follows it go.
            logical.append(version21 ? physical : physical.substr(1));
            continue;
        }
        // Base64 padding also ends a line with "=", so the head must name quoted-printable before
        // the next line is joined. The answer is kept because a long value has many soft breaks
        // and each would scan the growing line again.
        if (haveLogical && !logical.empty() && logical.back() == '=' &&
            (logicalIsQp ? *logicalIsQp : *(logicalIsQp = isQuotedPrintableLine(logical)))) {
            // A quoted-printable soft line break.
            logical.pop_back();
            logical.append(physical);
            continue;
        }
        if (haveLogical) handle(logical);
        logical.assign(physical);
        logicalIsQp.reset();
        haveLogical = true;
    }
    // The last line has no successor to complete it. Without this call the final END:VCARD would
    // go unhandled and its card would be missing.
    if (haveLogical) handle(logical);
    return cards;
}

void sortContacts(std::vector<YXAddressBookContact>& contacts) {
    struct Key {
        std::string primary;
        std::string given;
        // The position before sorting. As the last part of the comparison it keeps equal names in
        // their earlier order, which std::sort alone does not promise.
        std::size_t index;
    };
    std::vector<Key> keys;
    keys.reserve(contacts.size());
    for (std::size_t i = 0; i < contacts.size(); ++i) {
        const auto& c = contacts[i];
        const std::string& primary = !c.familyName.empty()  ? c.familyName
                                     : !c.givenName.empty() ? c.givenName
                                                            : c.organizationName;
        // Lower-cased once here instead of in every comparison. Only ASCII letters fold and the
        // order is by bytes, so a name beginning with "É" comes after those beginning with "z".
        keys.push_back({lower(primary), lower(c.givenName), i});
    }
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        return std::tie(a.primary, a.given, a.index) < std::tie(b.primary, b.given, b.index);
    });
    std::vector<YXAddressBookContact> sorted;
    sorted.reserve(contacts.size());
    // Each index occurs once among the keys, so no contact is moved from twice.
    for (const auto& k : keys) sorted.push_back(std::move(contacts[k.index]));
    contacts = std::move(sorted);
}

// --- the address book -----------------------------------------------------------

struct VCardAddressBook::Watcher {
    std::mutex handlerMutex;  // held while the handler runs, and to replace it
    ChangeHandler handler;
    std::once_flag started;
    int inotifyFd = -1;
    int wakeFd = -1;
    std::thread thread;

    ~Watcher() {
        // The thread exists only if both descriptors were opened, so wakeFd is valid here. Writing
        // to it ends the poll, and the join comes before the closes so that the thread never uses
        // a closed descriptor. The join also means that the handler must not destroy the address
        // book it was called from.
        if (thread.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
            thread.join();
        }
        if (inotifyFd >= 0) ::close(inotifyFd);
        if (wakeFd >= 0) ::close(wakeFd);
    }
};

namespace {

// IN_CREATE is watched in the parent because a new folder sends no close-after-write event. The
// folder's own mask leaves it out: a new card file is reported by IN_CLOSE_WRITE, when its writer
// has finished.
constexpr std::uint32_t kParentMask =
    IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB;
constexpr std::uint32_t kFolderMask = IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                      IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

// The name alone decides between file and folder, once and for good, so the path need not exist
// yet.
VCardAddressBook::VCardAddressBook(std::filesystem::path path)
    : path_(std::move(path)),
      isFile_(isVcfName(path_.filename().native())),
      watcher_(std::make_unique<Watcher>()) {}

// Defined here, where Watcher is complete and can be destroyed. Its thread reads path_ and isFile_
// through `this`, so it has to end before those members do.
VCardAddressBook::~VCardAddressBook() = default;

YXAddressBookAuthorizationStatus VCardAddressBook::authorizationStatus() {
    using S = YXAddressBookAuthorizationStatus;
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? S::NotDetermined : S::Denied;
    }
    if (isFile_) {
        if (!S_ISREG(st.st_mode)) return S::Denied;
        // stat() succeeds on a file the process may not read, so opening it is the real test; the
        // folder branch uses opendir() for the same reason.
        Fd f(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        return f.fd >= 0 ? S::Authorized : S::Denied;
    }
    if (!S_ISDIR(st.st_mode)) return S::Denied;
    DIR* dir = ::opendir(path_.c_str());
    if (!dir) return S::Denied;
    ::closedir(dir);
    return S::Authorized;
}

void VCardAddressBook::requestAccess(AccessCompletion completion) {
    // There is nobody to ask: the state of the path is the answer, and the completion runs on the
    // caller's thread before this returns.
    const auto status = authorizationStatus();
    if (status == YXAddressBookAuthorizationStatus::Authorized) {
        completion(true, std::nullopt);
    } else if (status == YXAddressBookAuthorizationStatus::NotDetermined) {
        completion(false, "no address book at " + path_.string());
    } else {
        completion(false, "the address book at " + path_.string() + " cannot be read");
    }
}

bool VCardAddressBook::enumerateContacts(const ContactVisitor& visit) {
    std::vector<std::filesystem::path> files;
    bool ok = true;
    if (isFile_) {
        files.push_back(path_);
    } else {
        DIR* dir = ::opendir(path_.c_str());
        if (!dir) {
            YX_LOG("address book: opendir %s: %s", path_.c_str(), std::strerror(errno));
            return false;
        }
        while (const dirent* e = ::readdir(dir)) {
            if (isVcfName(e->d_name)) files.push_back(path_ / e->d_name);
        }
        ::closedir(dir);
        // readdir() gives no particular order. Sorting fixes which card counts as the earlier one
        // when two share a UID, so unchanged files give the same record ids each time.
        std::sort(files.begin(), files.end());
    }
    std::vector<YXAddressBookContact> contacts;
    // Each card's record id is its own: a UID that an earlier card (of any
    // file, in file order) holds gives way to the card's place, which is
    // unique, so that a lookup by record id reaches every card.
    std::unordered_set<std::string> ids;
    std::string text;
    for (const auto& file : files) {
        const ReadResult r = readFile(file, text);
        if (r == ReadResult::Missing && !isFile_) continue;  // removed since the listing
        if (r != ReadResult::Ok) {
            YX_LOG("address book: cannot read %s (%s)", file.c_str(),
                   r == ReadResult::TooLarge ? "too large" : "unreadable");
            // One bad file does not end the listing: the other files' cards are still visited, and
            // the false result tells the caller that the list is incomplete.
            ok = false;
            continue;
        }
        auto cards = parseVCards(text, file.filename().native());
        for (std::size_t i = 0; i < cards.size(); ++i) {
            std::string& id = cards[i].identifier;
            if (ids.insert(id).second) continue;
            const std::string place = file.filename().native() + "#" + std::to_string(i);
            id = place;
            // If the second card of b.vcf repeats a UID, it becomes "b.vcf#1"; should some card
            // already hold that text as its own UID, "b.vcf#1#2" is tried, then "#3", until the
            // insert succeeds. The insert in the condition also records the id for the cards that
            // follow.
            for (int n = 2; !ids.insert(id).second; ++n) id = place + "#" + std::to_string(n);
        }
        std::move(cards.begin(), cards.end(), std::back_inserter(contacts));
    }
    sortContacts(contacts);
    // Visits only after all files are read, because the sort runs across files.
    for (const auto& c : contacts) visit(c);
    return ok;
}

void VCardAddressBook::setChangeHandler(ChangeHandler handler) {
    Watcher& w = *watcher_;
    // Read before the handler is moved away below; afterwards the parameter could no longer tell.
    const bool start = static_cast<bool>(handler);
    {
        // Waits for a running handler, so once this returns the old one is not running and will
        // not be called again. An empty handler only silences the watcher; its thread goes on
        // until destruction.
        std::lock_guard lock(w.handlerMutex);
        w.handler = std::move(handler);
    }
    if (!start) return;
    std::call_once(w.started, [&] {
        w.inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        w.wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (w.inotifyFd < 0 || w.wakeFd < 0) {
            // The thread is then never started, and as call_once has completed, later calls do not
            // try again. The destructor closes whichever descriptor was opened.
            YX_LOG("address book: inotify_init1/eventfd: %s", std::strerror(errno));
            return;
        }
        std::filesystem::path parent = path_.parent_path();
        if (parent.empty()) parent = ".";
        // Watches the parent, not the path itself: a watch follows the file's inode and would be
        // lost when a program saves by renaming a new file over the old one. The parent also
        // reports a path that appears later.
        const int parentWd = ::inotify_add_watch(w.inotifyFd, parent.c_str(), kParentMask);
        if (parentWd < 0) {
            YX_LOG("address book: inotify_add_watch %s: %s", parent.c_str(), std::strerror(errno));
        }
        w.thread = std::thread([this, &w, parentWd] {
            const std::string name = path_.filename().native();
            int folderWd = -1;
            // Run again whenever the folder's name shows up in the parent's events. For a folder
            // already watched inotify returns the same descriptor, for a new one another, and for
            // an absent one -1, which the event loop takes as no watch.
            const auto watchFolder = [&] {
                if (!isFile_)
                    folderWd = ::inotify_add_watch(w.inotifyFd, path_.c_str(), kFolderMask);
            };
            watchFolder();
            alignas(inotify_event) char buf[16384];
            for (;;) {
                pollfd fds[2] = {{w.inotifyFd, POLLIN, 0}, {w.wakeFd, POLLIN, 0}};
                if (::poll(fds, 2, -1) < 0) {
                    if (errno == EINTR) continue;
                    YX_LOG("address book: poll: %s", std::strerror(errno));
                    return;
                }
                // Only the destructor writes to this descriptor, so any event on it means stop.
                if (fds[1].revents) return;
                bool changed = false;
                for (;;) {
                    // The descriptor is non-blocking, so this loop drains the queue until a read
                    // fails. A burst of events thus leads to one handler call instead of one for
                    // each.
                    const ssize_t n = ::read(w.inotifyFd, buf, sizeof buf);
                    if (n <= 0) break;
                    for (ssize_t off = 0; off < n;) {
                        const auto* e = reinterpret_cast<const inotify_event*>(buf + off);
                        // Events vary in length: `len` counts the name with its padding of NULs,
                        // so it must be added to reach the next event, while the name itself ends
                        // at the first NUL.
                        off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                        const std::string_view evName =
                            e->len ? std::string_view(e->name) : std::string_view{};
                        if (e->mask & IN_Q_OVERFLOW) {
                            // The kernel dropped events, and the lost ones may have concerned the
                            // address book, so a change is assumed.
                            changed = true;
                        } else if (e->wd == parentWd && evName == name) {
                            changed = true;
                            if (!isFile_) watchFolder();
                        } else if (folderWd >= 0 && e->wd == folderWd) {
                            if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                                changed = true;
                                // Forgets the watch, so that further events from a folder that was
                                // deleted or moved elsewhere are ignored. An event for the name in
                                // the parent sets up a new one.
                                folderWd = -1;
                            } else if (isVcfName(evName)) {
                                changed = true;
                            }
                        }
                    }
                }
                if (!changed) continue;
                // Holding the mutex during the call is what lets setChangeHandler() wait for it;
                // the handler must therefore not call setChangeHandler() itself. The handler is
                // tested under the lock because it may have been cleared since the event.
                std::lock_guard lock(w.handlerMutex);
                if (w.handler) w.handler();
            }
        });
    });
}

}  // namespace yx
