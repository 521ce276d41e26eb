#pragma once
// Builds the text of a call's statistics overlay from the engine's key/value
// statistics reports.
//
// Feed reports periodically with parseStatsReport(): each figure keeps its last
// value until a later report replaces it, and the bitrates come from the byte
// counters of two successive reports (the first one only primes them). A figure
// that no report has given yet reads "(null)" in statsString().
//
// Threads: one builder is used from one thread at a time.

#include <ARDBitrateTracker.h>
#include <YXExport.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

// One statistics report: its type ("ssrc", "VideoBwe", "googCandidatePair", ...),
// its identifier and its values, all text.
struct YX_EXPORT ARDStatsReport {
    std::string type;
    std::string reportId;
    std::map<std::string, std::string> values;
};

class YX_EXPORT ARDStatsBuilder {
  public:
    // The process's CPU use, in percent (ARDGetCpuUsagePercentage by default).
    using CpuUsage = std::function<long()>;

    // `clock` is the trackers' media clock (the steady clock when null).
    explicit ARDStatsBuilder(std::shared_ptr<yx::platform::TimeSource> clock = nullptr,
                             CpuUsage cpuUsage = nullptr);
    static std::unique_ptr<ARDStatsBuilder> init() { return std::make_unique<ARDStatsBuilder>(); }

    // Routes the report by its type and identifier; reports of other types are ignored.
    void parseStatsReport(const ARDStatsReport& report);

    // The overlay text: CPU, connection, video send, video receive, audio send
    // and audio receive, one part each.
    std::string statsString() const;

    // The mean quantiser of the frames encoded between the last two "qpSum" /
    // "framesEncoded" values; 0 when no frame was encoded in between.
    int calculateAvgQP() const;

    void parseBweStatsReport(const ARDStatsReport& report);
    void parseConnectionStatsReport(const ARDStatsReport& report);
    void parseSendSsrcStatsReport(const ARDStatsReport& report);
    void parseRecvSsrcStatsReport(const ARDStatsReport& report);
    void parseAudioSendStatsReport(const ARDStatsReport& report);
    void parseVideoSendStatsReport(const ARDStatsReport& report);
    void parseAudioRecvStatsReport(const ARDStatsReport& report);
    void parseVideoRecvStatsReport(const ARDStatsReport& report);

  private:
    using Text = std::optional<std::string>;  // unset until a report gives it

    CpuUsage cpuUsage_;

    Text connRtt_, localCandType_, remoteCandType_, transportType_;
    Text connSendBitrate_, connRecvBitrate_;
    Text availableSendBw_, availableRecvBw_, actualEncBitrate_, targetEncBitrate_;
    Text videoInputWidth_, videoInputHeight_, videoInputFps_;
    Text videoSendWidth_, videoSendHeight_, videoSendFps_;
    Text videoEncodeMs_, videoSendCodec_, videoSendBitrate_;
    Text videoRecvWidth_, videoRecvHeight_, videoRecvFps_;
    Text videoDecodedFps_, videoOutputFps_, videoDecodeMs_, videoRecvBitrate_;
    Text audioSendCodec_, audioSendBitrate_, audioRecvCodec_, audioRecvBitrate_;
    Text audioCurrentDelay_, audioExpandRate_;

    int videoQPSum_ = 0;
    int framesEncoded_ = 0;
    int oldVideoQPSum_ = 0;
    int oldFramesEncoded_ = 0;

    ARDBitrateTracker connSendBitrateTracker_;
    ARDBitrateTracker connRecvBitrateTracker_;
    ARDBitrateTracker videoSendBitrateTracker_;
    ARDBitrateTracker videoRecvBitrateTracker_;
    ARDBitrateTracker audioSendBitrateTracker_;
    ARDBitrateTracker audioRecvBitrateTracker_;
};
