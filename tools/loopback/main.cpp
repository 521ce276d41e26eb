// yx_loopback: a local stand-in for the service. It makes a throw-away CA,
// listens with TLS on 127.0.0.1, answers login (7 -> 8) and chat (9 -> 10)
// requests with return code 1, prints every frame it sees (secrets redacted),
// and exits after a bounded time or on Ctrl-C.
//
// With --relay it is the relay instead: clients log in to the scripted account
// service (accounts from --account ID:PASSWORD, repeatable) and their chat
// traffic is passed between them; the relay's own log lines are printed too.
// Its login answers hand out the storage region, bucket and keys given by the
// --storage-* options; with --s3 it also starts the tests' S3 service (s3rver
// behind the signature-checking front, from scripts/setup.sh) with exactly
// those settings and prints its endpoint, the clients' "YXStorageEndpoint".
//
//   yx_loopback [--port N] [--seconds N] [--dir PATH] [--relay [--account ID:PASSWORD]...
//               [--storage-region R] [--storage-bucket B] [--storage-access-key K]
//               [--storage-secret S] [--s3] [--turn] [--faults SEED]]
//
// With --faults the relay runs its fault mode from the seed (printed first): a
// few frames in each direction are delayed, doubled, swapped or lost with
// their connection, and every 5 to 15 s new connections are refused or never
// answered for a few seconds, or the relay restarts keeping or forgetting its
// acknowledgements. Each fault is a "relay: fault: ..." line.
//
// With --turn the relay also starts the tests' TURN server (coturn, on
// 127.0.0.1) and names it in its STUN/TURN answers, so that two clients on one
// machine can call each other through it. The relay's account service plays the
// SMS of sign-up: every activation code it makes is printed as
// "activation code for ID: CODE".
//
// Point a client at 127.0.0.1:<port> (or localhost) and make it trust the CA
// file printed at start-up.

#include "support/LoopbackEnvelope.h"
#include "support/LoopbackService.h"
#include "support/NodeServices.h"
#include "support/RelayService.h"
#include "support/TempDir.h"
#include "support/TestCa.h"
#include "support/TurnServer.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdint>
#include <random>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

std::atomic<bool> interrupted{false};

void onSignal(int) {
    interrupted = true;
}

std::optional<long> parseNumber(std::string_view text, long min, long max) {
    long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max)
        return std::nullopt;
    return value;
}

int usage(const char* self) {
    std::fprintf(stderr,
                 "usage: %s [--port N (0-65535, 0: any)] [--seconds N (1-86400)] [--dir PATH]\n"
                 "       [--relay [--account ID:PASSWORD]... [--storage-region R]\n"
                 "        [--storage-bucket B] [--storage-access-key K] [--storage-secret S]\n"
                 "        [--s3] [--turn] [--faults SEED]]\n",
                 self);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    long port = 0;
    long seconds = 60;
    std::optional<std::filesystem::path> dir;
    bool relay = false;
    std::vector<std::pair<std::string, std::string>> accounts;
    yx::test::ScriptedAccountService::Storage storage;
    bool s3 = false;
    bool turn = false;
    std::optional<std::uint64_t> faultSeed;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--relay") {
            relay = true;
            continue;
        }
        if (arg == "--s3") {
            s3 = true;
            continue;
        }
        if (arg == "--turn") {
            turn = true;
            continue;
        }
        if (i + 1 >= argc) return usage(argv[0]);
        const std::string_view value = argv[++i];
        std::optional<long> n;
        if (arg == "--port" && (n = parseNumber(value, 0, 65535)))
            port = *n;
        else if (arg == "--seconds" && (n = parseNumber(value, 1, 86400)))
            seconds = *n;
        else if (arg == "--faults" && (n = parseNumber(value, 0, LONG_MAX)))
            faultSeed = static_cast<std::uint64_t>(*n);
        else if (arg == "--dir")
            dir = std::filesystem::path(value);
        else if (arg == "--account" && value.find(':') != std::string_view::npos)
            accounts.emplace_back(value.substr(0, value.find(':')),
                                  value.substr(value.find(':') + 1));
        else if (arg == "--storage-region")
            storage.region = std::string(value);
        else if (arg == "--storage-bucket")
            storage.bucketName = value;
        else if (arg == "--storage-access-key")
            storage.accessKey = value;
        else if (arg == "--storage-secret")
            storage.accessSecret = value;
        else
            return usage(argv[0]);
    }
    if ((s3 || turn || faultSeed) && !relay) return usage(argv[0]);

    try {
        // Without --dir the files live in a private temporary folder that goes
        // away with the program; the CA key itself never leaves memory.
        std::unique_ptr<yx::test::TempDir> temp;
        if (!dir) {
            temp = std::make_unique<yx::test::TempDir>("yx-loopback");
            dir = temp->path();
        }
        std::filesystem::create_directories(*dir);
        yx::test::TestCa ca;
        const yx::test::ServerIdentity identity = ca.issueServer();
        const yx::test::TestCaFiles files = ca.writeTo(*dir, identity);

        // One of the two runs: the plain peer, or the relay (whose own peer it uses).
        std::unique_ptr<yx::test::LoopbackService> plain;
        std::unique_ptr<yx::test::RelayService> relayService;
        std::unique_ptr<yx::test::S3Service> s3Service;
        std::unique_ptr<yx::test::TurnServer> turnServer;
        if (s3) {
            s3Service = std::make_unique<yx::test::S3Service>(
                storage.accessKey, storage.accessSecret, storage.region.value_or("us-east-1"),
                storage.bucketName);
            if (!s3Service->start()) throw std::runtime_error("S3 service: " + s3Service->error());
            storage = s3Service->loginStorage();
        }
        if (relay) {
            yx::test::RelayService::Options options;
            options.identity = identity;
            options.port = static_cast<std::uint16_t>(port);
            options.storage = storage;
            relayService = std::make_unique<yx::test::RelayService>(std::move(options));
            for (const auto& [id, password] : accounts)
                relayService->account().addAccount(id, password);
            relayService->setLogSink([](const std::string& line) {
                std::printf("relay: %s\n", line.c_str());
                std::fflush(stdout);
            });
            if (turn) {
                turnServer = std::make_unique<yx::test::TurnServer>();
                if (!turnServer->start())
                    throw std::runtime_error("TURN server: " + turnServer->error());
                relayService->setTurnServer(yx::test::RelayService::TurnInfo{
                    "127.0.0.1", turnServer->port(), turnServer->username(),
                    turnServer->password()});
            }
        } else {
            plain = std::make_unique<yx::test::LoopbackService>(
                yx::test::LoopbackService::Options{identity, static_cast<std::uint16_t>(port)});
            const auto answer = yx::test::loginAndChatResponder();
            plain->setResponder([answer](const yx::test::ReceivedFrame& frame) {
                std::printf("client -> service (connection %zu) %s\n", frame.connection,
                            yx::test::describeFrame(frame).c_str());
                auto replies = answer(frame);
                for (const auto& reply : replies)
                    std::printf("service -> client %s\n", yx::test::describeFrame(reply).c_str());
                std::fflush(stdout);
                return replies;
            });
        }
        yx::test::LoopbackService& service = relay ? relayService->loopback() : *plain;

        std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(service.port()));
        std::printf("trusted CA file: %s\n", files.caCert.c_str());
        if (s3Service)
            std::printf("storage endpoint (YXStorageEndpoint): %s\n",
                        s3Service->endpoint().c_str());
        if (turnServer) std::printf("TURN server: %s\n", turnServer->url().c_str());
        if (faultSeed) {
            std::printf("fault mode, seed %llu\n", static_cast<unsigned long long>(*faultSeed));
            relayService->setFaults(yx::test::FaultPlan::everyKind(*faultSeed));
        }
        std::printf("running for at most %ld s (Ctrl-C stops)\n", seconds);
        std::fflush(stdout);

        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        std::size_t seen = 0;
        std::map<std::string, std::string> codes;  // the newest code printed per account
        // The connection faults, at times the seed picks.
        std::mt19937_64 faultDice(faultSeed.value_or(0));
        const auto nextFaultIn = [&] {
            return std::chrono::milliseconds(5000 + static_cast<long>(faultDice() % 10000));
        };
        auto nextFault = std::chrono::steady_clock::now() + nextFaultIn();
        while (!interrupted && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (faultSeed && std::chrono::steady_clock::now() >= nextFault) {
                const auto span = std::chrono::milliseconds(1000 + faultDice() % 3000);
                switch (faultDice() % 4) {
                    case 0:
                        relayService->refuseConnections(span);
                        break;
                    case 1:
                        relayService->ignoreConnections(span);
                        break;
                    default:
                        relayService->restart(faultDice() % 2 == 0, span);
                        break;
                }
                nextFault = std::chrono::steady_clock::now() + nextFaultIn();
            }
            const std::size_t now = service.connectionCount();
            for (; seen < now; ++seen) std::printf("connection %zu established\n", seen + 1);
            if (relayService) {
                auto& accounts = relayService->account();
                for (const auto& id : accounts.accountIds()) {
                    const auto code = accounts.activationCode(id);
                    if (!code || codes[id] == *code) continue;
                    codes[id] = *code;
                    std::printf("activation code for %s: %s\n", id.c_str(), code->c_str());
                }
            }
            std::fflush(stdout);
        }
        std::printf("stopping: %zu connection(s), %zu frame(s) received, %zu failed handshake(s)\n",
                    service.connectionCount(), service.receivedFrames().size(),
                    service.handshakeFailures());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "yx_loopback: %s\n", e.what());
        return 1;
    }
}
