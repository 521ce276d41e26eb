// Phone numbers over the phone module's library, and the address-book import's
// normalisation.

#include "contacts/PhoneNumbers.h"

#include "contacts/CountryCodes.h"
#include "contacts/PhoneModule.h"

#include <yx/Log.h>

#include <cstdlib>

namespace yx::phone {
namespace {

// Decodes the UTF-8 sequence at text[i]; returns its length and code point, or
// length 0 when the bytes there are not a valid sequence.
std::size_t decodeUtf8(std::string_view text, std::size_t i, char32_t& cp) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char c = b(0);
    std::size_t len = 0;
    if (c < 0x80) {
        cp = c;
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + len > text.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((b(k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(k) & 0x3F);
    }
    return len;
}

bool isStripped(char32_t cp) {
    switch (cp) {
        case '(':
        case ')':
        case '-':
        case ' ':
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            // Control characters (C0, DEL, C1) go as white space does: kept,
            // they would become part of a row's key and go to the service.
            return (cp >= 0x2000 && cp <= 0x200A) || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
    }
}

// Removes a white-space character that the end of `out` spells.
void dropStrippedTail(std::string& out) {
    for (bool dropped = true; dropped;) {
        dropped = false;
        for (std::size_t len : {std::size_t{2}, std::size_t{3}}) {
            if (out.size() < len) continue;
            char32_t cp = 0;
            if (decodeUtf8(out, out.size() - len, cp) == len && isStripped(cp)) {
                out.resize(out.size() - len);
                dropped = true;
                break;
            }
        }
    }
}

// The E.164 form when `text` parses with `region` and is valid.
Result<std::string> validE164(std::string_view text, std::string_view region) {
    Result<ParsedNumber> parsed = parse(text, region);
    if (!parsed.ok()) return parsed.status();
    if (!parsed->valid) return failure("invalid number");
    return std::move(parsed->e164);
}

}  // namespace

bool isSupportedRegion(std::string_view region) {
    const PhoneNumberLibrary* library = phoneNumberLibrary();
    return library && library->isSupportedRegion(region);
}

Result<ParsedNumber> parse(std::string_view text, std::string_view region) {
    // Without the module nothing parses: numbers stay as the caller holds them.
    const PhoneNumberLibrary* library = phoneNumberLibrary();
    if (!library) return failure("phone module not loaded");
    return library->parse(text, region);
}

bool isValidPhoneNumber(std::string_view text, std::optional<std::string_view> region) {
    const std::string r = region ? std::string(*region) : localeRegion();
    Result<ParsedNumber> parsed = parse(text, r);
    return parsed.ok() && parsed->valid;
}

std::string localeRegion() {
    const char* value = nullptr;
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = std::getenv(name);
        if (v && *v) {
            value = v;
            break;
        }
    }
    if (!value) return {};
    // language[_territory][.codeset][@modifier]
    std::string_view locale(value);
    locale = locale.substr(0, locale.find_first_of(".@"));
    const auto underscore = locale.find('_');
    if (underscore == std::string_view::npos) return {};
    const std::string_view territory = locale.substr(underscore + 1);
    if (territory.size() != 2) return {};
    std::string out;
    for (char c : territory) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c < 'A' || c > 'Z') return {};
        out.push_back(c);
    }
    return out;
}

std::string defaultRegionForLoginId(std::string_view loginId) {
    Result<ParsedNumber> parsed = parse(loginId, {});
    if (!parsed.ok()) return localeRegion();
    return regionForCallingCode("+" + std::to_string(parsed->countryCode)).value_or(std::string());
}

namespace {
// One pass of stripNumber.
std::string stripOnce(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t len = decodeUtf8(text, i, cp);
        if (len == 0) {
            out.push_back(text[i++]);
            // NB: stray bytes kept on both sides of a removed character can join
            // into a white-space character; take that out too, or stripping the
            // result again would change it.
            dropStrippedTail(out);
            continue;
        }
        if (!isStripped(cp)) out.append(text.substr(i, len));
        i += len;
    }
    return out;
}
}  // namespace

std::string stripNumber(std::string_view text) {
    // Stray bytes left on both sides of a removed character can still form a
    // stripped character after one pass: strip until nothing changes (each pass
    // only removes, so this ends).
    std::string out = stripOnce(text);
    for (;;) {
        std::string again = stripOnce(out);
        if (again.size() == out.size()) return out;
        out = std::move(again);
    }
}

std::string heldForm(std::string_view stripped, std::string_view region, bool validate) {
    if (!validate) return std::string(stripped);
    Result<std::string> e164 = validE164(stripped, region);
    if (e164.ok()) return std::move(*e164);
    if (stripped.starts_with('+')) {
        YX_LOG("parse error or invalid international number : %s", e164.message().c_str());
        return std::string(stripped);
    }
    // Written without its "+": an international number whose calling code would
    // otherwise be read as a national prefix.
    if (Result<std::string> prefixed = validE164("+" + std::string(stripped), region);
        prefixed.ok()) {
        return std::move(*prefixed);
    }
    return std::string(stripped);
}

std::optional<std::string> normaliseNumber(std::string_view text, std::string_view region,
                                           bool validate) {
    std::string stripped = stripNumber(text);
    if (stripped.empty()) return std::nullopt;
    return heldForm(stripped, region, validate);
}

}  // namespace yx::phone
