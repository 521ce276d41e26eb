// The address-book import's raw costs, at 10k and 100k entries:
//
//   libphonenumber itself: parse, validate and format as E.164, per number
//   our normalisation of the same numbers (strip, then the same library calls)
//   the vCard reader over cards holding the same numbers (text in memory, and
//   a file read through the address-book interface)
//
// The import pipeline's own benchmarks belong beside these, so that one run
// gives the ratio between the import and its raw parts.

#include <benchmark/benchmark.h>
#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "contacts/PhoneNumbers.h"
#include "contacts/VCardAddressBook.h"

namespace {

// A fixed mix of how people write numbers: US national with punctuation,
// international with spaces, written without "+", and a few that never validate.
std::vector<std::string> makeNumbers(std::size_t n) {
    std::vector<std::string> out;
    out.reserve(n);
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        const unsigned line = (x >> 8) % 10000;
        const unsigned exchange = 200 + (x >> 4) % 700;
        char buf[64];
        switch (i % 4) {
            case 0:
                std::snprintf(buf, sizeof buf, "(650) %03u-%04u", exchange, line);
                break;
            case 1:
                std::snprintf(buf, sizeof buf, "+44 20 7%03u %04u", exchange, line);
                break;
            case 2:
                std::snprintf(buf, sizeof buf, "91987%03u%04u", exchange % 1000, line);
                break;
            default:
                std::snprintf(buf, sizeof buf, "12-%04u", line);
                break;
        }
        out.emplace_back(buf);
    }
    return out;
}

std::string makeCards(const std::vector<std::string>& numbers) {
    std::string text;
    text.reserve(numbers.size() * 120);
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        text += "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:c-" + std::to_string(i) + "\r\nN:Family" +
                std::to_string(i % 977) +
                ";Given;;;\r\nFN:Given Family\r\nTEL;TYPE=CELL:" + numbers[i] + "\r\nEND:VCARD\r\n";
    }
    return text;
}

void BM_RawLibphonenumberParseValidateFormat(benchmark::State& state) {
    const auto numbers = makeNumbers(static_cast<std::size_t>(state.range(0)));
    const auto& util = *i18n::phonenumbers::PhoneNumberUtil::GetInstance();
    for (auto _ : state) {
        std::size_t valid = 0;
        for (const auto& n : numbers) {
            i18n::phonenumbers::PhoneNumber parsed;
            if (util.Parse(n, "US", &parsed) !=
                i18n::phonenumbers::PhoneNumberUtil::NO_PARSING_ERROR) {
                continue;
            }
            if (!util.IsValidNumber(parsed)) continue;
            std::string e164;
            util.Format(parsed, i18n::phonenumbers::PhoneNumberUtil::E164, &e164);
            benchmark::DoNotOptimize(e164);
            ++valid;
        }
        benchmark::DoNotOptimize(valid);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RawLibphonenumberParseValidateFormat)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

void BM_NormaliseNumbers(benchmark::State& state) {
    const auto numbers = makeNumbers(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        for (const auto& n : numbers)
            benchmark::DoNotOptimize(yx::phone::normaliseNumber(n, "US", true));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_NormaliseNumbers)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_VCardParse(benchmark::State& state) {
    const std::string text = makeCards(makeNumbers(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(yx::parseVCards(text, "bench.vcf"));
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_VCardParse)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Read, parse and sort a file, as an import enumerates it.
void BM_VCardFileEnumerate(benchmark::State& state) {
    std::string dir = "/tmp/yx-vcard-bench-XXXXXX";
    if (!::mkdtemp(dir.data())) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const std::filesystem::path file = std::filesystem::path(dir) / "book.vcf";
    std::ofstream(file, std::ios::binary)
        << makeCards(makeNumbers(static_cast<std::size_t>(state.range(0))));
    yx::VCardAddressBook book(file);
    for (auto _ : state) {
        std::size_t n = 0;
        book.enumerateContacts([&](const YXAddressBookContact&) { ++n; });
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_VCardFileEnumerate)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
