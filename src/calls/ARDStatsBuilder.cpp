// The statistics overlay's text, built from the engine's reports.

#include <ARDStatsBuilder.h>

#include <ARDUtilities.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

// Report values are numbers in text; like the engine's own readers, a text
// without a leading number reads 0.
double numberOf(const std::string& text) {
    // Parsing stops at the first character that does not fit: "12.5ms" gives 12.5 and "" gives 0.
    return std::strtod(text.c_str(), nullptr);
}

std::int64_t integerOf(const std::string& text) {
    // Base 10 in 64 bits, so byte counts beyond the 32-bit range fit; "12.9" gives 12, and a
    // number out of range is held at the nearest limit.
    return std::strtoll(text.c_str(), nullptr, 10);
}

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// A figure no report has given shows as "(null)".
const char* shown(const std::optional<std::string>& text) {
    // The pointer leads into the optional's own string, so it must be used before that figure
    // changes. statsString hands it straight to format, which copies the characters.
    return text ? text->c_str() : "(null)";
}

// The attribute lets the compiler check each call's arguments against its format text. It sits on
// a separate declaration because GCC does not accept it in this position on a definition.
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // The text is formatted twice, first to measure and then to write. A pass uses up its argument
    // list, so the measuring pass gets a copy and the original stays fresh for the second.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    // The size passed counts the terminating zero, which lands on the string's own terminator just
    // past its last character. When measuring fails or gives 0, nothing is written and the result
    // is empty.
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    return text;
}

// The count goes in before the text is read back, so the figure shown takes in this report. The
// counts are running totals of one stream, which is why each stream and direction has a tracker of
// its own.
void track(ARDBitrateTracker& tracker, const std::string& byteCount,
           std::optional<std::string>& bitrate) {
    tracker.updateBitrateWithCurrentByteCount(integerOf(byteCount));
    bitrate = tracker.bitrateString();
}

}  // namespace

// The six trackers share one clock, so the pointer is copied to each and not moved. An empty
// cpuUsage is replaced by the standard reading, which lets statsString call it without a check.
ARDStatsBuilder::ARDStatsBuilder(std::shared_ptr<yx::platform::TimeSource> clock, CpuUsage cpuUsage)
    : cpuUsage_(cpuUsage ? std::move(cpuUsage) : CpuUsage(ARDGetCpuUsagePercentage)),
      connSendBitrateTracker_(clock),
      connRecvBitrateTracker_(clock),
      videoSendBitrateTracker_(clock),
      videoRecvBitrateTracker_(clock),
      audioSendBitrateTracker_(clock),
      audioRecvBitrateTracker_(clock) {}

// Routes one report by its type and, for "ssrc", by the direction named in its identifier; other
// types change nothing. Figures stay in the members between calls, so a key missing from a report
// keeps its earlier value, and statsString shows the latest of each figure, whichever report
// brought it.
void ARDStatsBuilder::parseStatsReport(const ARDStatsReport& report) {
    if (report.type == "ssrc" && contains(report.reportId, "ssrc")) {
        // An identifier naming both directions takes both routes.
        if (contains(report.reportId, "send")) parseSendSsrcStatsReport(report);
        if (contains(report.reportId, "recv")) parseRecvSsrcStatsReport(report);
    } else if (report.type == "VideoBwe") {
        parseBweStatsReport(report);
    } else if (report.type == "googCandidatePair") {
        parseConnectionStatsReport(report);
    }
}

void ARDStatsBuilder::parseBweStatsReport(const ARDStatsReport& report) {
    for (const auto& [key, value] : report.values) {
        // A named capture: clang before 16 cannot capture a structured binding.
        const auto rate = [&v = value] {
            return ARDBitrateTracker::bitrateStringForBitrate(numberOf(v));
        };
        // The rate is formatted only in the branch that matches, so values under other keys are
        // not parsed as numbers.
        if (key == "googAvailableSendBandwidth")
            availableSendBw_ = rate();
        else if (key == "googAvailableReceiveBandwidth")
            availableRecvBw_ = rate();
        else if (key == "googActualEncBitrate")
            actualEncBitrate_ = rate();
        else if (key == "googTargetEncBitrate")
            targetEncBitrate_ = rate();
    }
}

// Only the active pair describes the connection in use.
void ARDStatsBuilder::parseConnectionStatsReport(const ARDStatsReport& report) {
    // This is settled before the loop because the map gives its keys in no useful order. An
    // inactive pair must not reach the trackers either: its byte counts would mix with those of
    // the pair in use.
    const auto active = report.values.find("googActiveConnection");
    if (active == report.values.end() || active->second != "true") return;
    for (const auto& [key, value] : report.values) {
        if (key == "googRtt")
            connRtt_ = value;
        else if (key == "googLocalCandidateType")
            localCandType_ = value;
        else if (key == "googRemoteCandidateType")
            remoteCandType_ = value;
        else if (key == "googTransportType")
            transportType_ = value;
        else if (key == "bytesReceived")
            track(connRecvBitrateTracker_, value, connRecvBitrate_);
        else if (key == "bytesSent")
            track(connSendBitrateTracker_, value, connSendBitrate_);
    }
}

// The identifier does not tell audio from video, so a key found in only one kind decides. Video is
// tried first, and a report with neither key is ignored.
void ARDStatsBuilder::parseSendSsrcStatsReport(const ARDStatsReport& report) {
    if (report.values.count("googFrameRateSent"))
        parseVideoSendStatsReport(report);
    else if (report.values.count("audioInputLevel"))
        parseAudioSendStatsReport(report);
}

// Works as for the sending side, with the received frame width marking video and the output level
// marking audio.
void ARDStatsBuilder::parseRecvSsrcStatsReport(const ARDStatsReport& report) {
    if (report.values.count("googFrameWidthReceived"))
        parseVideoRecvStatsReport(report);
    else if (report.values.count("audioOutputLevel"))
        parseAudioRecvStatsReport(report);
}

void ARDStatsBuilder::parseAudioSendStatsReport(const ARDStatsReport& report) {
    for (const auto& [key, value] : report.values) {
        if (key == "googCodecName")
            audioSendCodec_ = value;
        else if (key == "bytesSent")
            track(audioSendBitrateTracker_, value, audioSendBitrate_);
    }
}

void ARDStatsBuilder::parseVideoSendStatsReport(const ARDStatsReport& report) {
    for (const auto& [key, value] : report.values) {
        if (key == "googCodecName") {
            videoSendCodec_ = value;
        } else if (key == "googFrameHeightInput") {
            videoInputHeight_ = value;
        } else if (key == "googFrameWidthInput") {
            videoInputWidth_ = value;
        } else if (key == "googFrameRateInput") {
            videoInputFps_ = value;
        } else if (key == "googFrameHeightSent") {
            videoSendHeight_ = value;
        } else if (key == "googFrameWidthSent") {
            videoSendWidth_ = value;
        } else if (key == "googFrameRateSent") {
            videoSendFps_ = value;
        } else if (key == "googAvgEncodeMs") {
            videoEncodeMs_ = value;
        } else if (key == "bytesSent") {
            track(videoSendBitrateTracker_, value, videoSendBitrate_);
        } else if (key == "qpSum") {
            // The last total moves to the old one before the new is stored, so calculateAvgQP sees
            // the change between two reports. Parsing the same report twice makes both differences
            // 0. The frame counter below moves in the same way, and the two must stay in step for
            // the average to mean anything.
            oldVideoQPSum_ = videoQPSum_;
            videoQPSum_ = static_cast<int>(integerOf(value));
        } else if (key == "framesEncoded") {
            oldFramesEncoded_ = framesEncoded_;
            framesEncoded_ = static_cast<int>(integerOf(value));
        }
    }
}

void ARDStatsBuilder::parseAudioRecvStatsReport(const ARDStatsReport& report) {
    for (const auto& [key, value] : report.values) {
        if (key == "googCodecName")
            audioRecvCodec_ = value;
        else if (key == "bytesReceived")
            track(audioRecvBitrateTracker_, value, audioRecvBitrate_);
        else if (key == "googSpeechExpandRate")
            audioExpandRate_ = value;
        else if (key == "googCurrentDelayMs")
            audioCurrentDelay_ = value;
    }
}

void ARDStatsBuilder::parseVideoRecvStatsReport(const ARDStatsReport& report) {
    for (const auto& [key, value] : report.values) {
        if (key == "googFrameHeightReceived")
            videoRecvHeight_ = value;
        else if (key == "googFrameWidthReceived")
            videoRecvWidth_ = value;
        else if (key == "googFrameRateReceived")
            videoRecvFps_ = value;
        else if (key == "googFrameRateDecoded")
            videoDecodedFps_ = value;
        else if (key == "googFrameRateOutput")
            videoOutputFps_ = value;
        else if (key == "googDecodeMs")
            videoDecodeMs_ = value;
        else if (key == "bytesReceived")
            track(videoRecvBitrateTracker_, value, videoRecvBitrate_);
    }
}

// Averages the QP over the frames encoded between the last two reports. With qpSum going from 1000
// to 1305 and framesEncoded from 50 to 60, it is 305 / 10, given as 30 because the division drops
// the fraction.
int ARDStatsBuilder::calculateAvgQP() const {
    // Unsigned difference: counters that wrapped or went back cannot overflow here.
    const int frames = static_cast<int>(static_cast<unsigned>(framesEncoded_) -
                                        static_cast<unsigned>(oldFramesEncoded_));
    // No new frames, as before the first report or when the encoder stands still, would mean
    // dividing by zero.
    if (frames == 0) return 0;
    // Widened before subtracting, so that the difference of two int values cannot overflow.
    const long long qp = static_cast<long long>(videoQPSum_) - oldVideoQPSum_;
    return static_cast<int>(qp / frames);
}

// Builds the whole text afresh from the stored figures and changes none of them, so it can be
// called before any report; the figures then show as "(null)".
std::string ARDStatsBuilder::statsString() const {
    // The CPU reading is taken at each call, unlike the other figures, which come from reports.
    // The doubled percent sign prints one.
    std::string text = format("(cpu)%ld%%\n", cpuUsage_());
    text += format("CN %sms | %s->%s/%s | (s)%s | (r)%s\n", shown(connRtt_), shown(localCandType_),
                   shown(remoteCandType_), shown(transportType_), shown(connSendBitrate_),
                   shown(connRecvBitrate_));
    // Computed just as in calculateAvgQP, so the frame count printed is the one the average was
    // divided by. A change here has to be made there too.
    const int frames = static_cast<int>(static_cast<unsigned>(framesEncoded_) -
                                        static_cast<unsigned>(oldFramesEncoded_));
    // The adjacent literals form one format, so the arguments below must follow its order across
    // all three lines: width before height, then the rate. The space after the last line break
    // becomes the start of the VR line.
    text += format(
        "VS (input) %sx%s@%sfps | (sent) %sx%s@%sfps\n"
        "VS (enc) %s/%s | (sent) %s/%s | %sms | %s\n"
        "AvgQP (past %d encoded frames) = %d\n ",
        shown(videoInputWidth_), shown(videoInputHeight_), shown(videoInputFps_),
        shown(videoSendWidth_), shown(videoSendHeight_), shown(videoSendFps_),
        shown(actualEncBitrate_), shown(targetEncBitrate_), shown(videoSendBitrate_),
        shown(availableSendBw_), shown(videoEncodeMs_), shown(videoSendCodec_), frames,
        calculateAvgQP());
    text += format("VR (recv) %sx%s@%sfps | (decoded)%s | (output)%sfps | %s/%s | %sms\n",
                   shown(videoRecvWidth_), shown(videoRecvHeight_), shown(videoRecvFps_),
                   shown(videoDecodedFps_), shown(videoOutputFps_), shown(videoRecvBitrate_),
                   shown(availableRecvBw_), shown(videoDecodeMs_));
    text += format("AS %s | %s\n", shown(audioSendBitrate_), shown(audioSendCodec_));
    // The last line has no line break, so the label gets no empty line at the end.
    text += format("AR %s | %s | %sms | (expandrate)%s", shown(audioRecvBitrate_),
                   shown(audioRecvCodec_), shown(audioCurrentDelay_), shown(audioExpandRate_));
    return text;
}
