// The feed into a send chain: what leaves the chain's end before and after the
// call's media connects.

#include <rtc/gst/SendFeed.h>

#include <gst/app/gstappsink.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace yx::rtc {
namespace {

constexpr gsize kBufferBytes = 960 * 2;  // 20 ms of 16-bit mono at 48 kHz

GstCaps* audioCaps() {
    return gst_caps_from_string(
        "audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved");
}

// 20 ms of audio, every byte `mark`.
GstBuffer* audioBuffer(std::uint8_t mark) {
    GstBuffer* b = gst_buffer_new_allocate(nullptr, kBufferBytes, nullptr);
    gst_buffer_memset(b, 0, mark, kBufferBytes);
    GST_BUFFER_DURATION(b) = 20 * GST_MSECOND;
    return b;
}

// A send chain (`description`, as the engine builds one) ending in an appsink
// where webrtcbin would be.
class SendChain {
  public:
    explicit SendChain(const char* description) {
        static int once = (gst_init(nullptr, nullptr), 0);
        (void)once;
        pipeline_ = gst_pipeline_new(nullptr);
        bin_ = gst_parse_bin_from_description(description, TRUE, nullptr);
        sink_ = gst_element_factory_make("appsink", nullptr);
        g_object_set(sink_, "sync", FALSE, "async", FALSE, nullptr);
        gst_bin_add_many(GST_BIN(pipeline_), bin_, sink_, nullptr);
        gst_element_link(bin_, sink_);
        gst_element_set_state(pipeline_, GST_STATE_PLAYING);
    }
    ~SendChain() {
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(pipeline_);
    }
    SendChain(const SendChain&) = delete;
    SendChain& operator=(const SendChain&) = delete;

    GstElement* bin() const { return bin_; }

    // The first byte of each buffer that reached the end so far.
    std::vector<int> marksOut() const {
        std::vector<int> marks;
        while (GstSample* s = gst_app_sink_try_pull_sample(GST_APP_SINK(sink_), 0)) {
            std::uint8_t first = 0;
            gst_buffer_extract(gst_sample_get_buffer(s), 0, &first, 1);
            marks.push_back(first);
            gst_sample_unref(s);
        }
        return marks;
    }
    // The caps the chain's end has been given.
    std::string capsAtEnd() const {
        GstPad* pad = gst_element_get_static_pad(sink_, "sink");
        GstCaps* caps = gst_pad_get_current_caps(pad);
        gst_object_unref(pad);
        if (!caps) return "";
        gchar* text = gst_caps_to_string(caps);
        std::string s = text;
        g_free(text);
        gst_caps_unref(caps);
        return s;
    }

  private:
    GstElement* pipeline_;
    GstElement* bin_;
    GstElement* sink_;
};

TEST(SendFeedTest, KeepsTheNewestUntilOpenThenSendsInOrderAndNothingAfterClose) {
    SendChain chain("identity");
    GstCaps* caps = audioCaps();
    SendFeed feed(chain.bin(), caps, "test", 3);
    gst_caps_unref(caps);
    for (std::uint8_t m = 1; m <= 5; ++m) feed.push(audioBuffer(m));
    EXPECT_EQ(chain.marksOut(), std::vector<int>{}) << "nothing leaves before the media connects";
    feed.open();
    EXPECT_EQ(chain.marksOut(), (std::vector<int>{3, 4, 5})) << "the newest kept, oldest first";
    feed.push(audioBuffer(6));
    EXPECT_EQ(chain.marksOut(), std::vector<int>{6});
    feed.close();
    feed.push(audioBuffer(7));
    EXPECT_EQ(chain.marksOut(), std::vector<int>{});
}

// The warm-up sets the encoder and payloader up and negotiates the chain's end
// before the media connects, and is never seen there: the first buffer the far
// end gets is the first one captured.
TEST(SendFeedTest, WarmUpNegotiatesTheChainButNeverLeavesIt) {
    SendChain chain("opusenc ! rtpopuspay pt=111");
    GstCaps* caps = audioCaps();
    SendFeed feed(chain.bin(), caps, "test", 3, audioBuffer(0));
    gst_caps_unref(caps);
    EXPECT_NE(chain.capsAtEnd().find("application/x-rtp"), std::string::npos)
        << "the chain's end has its caps before any captured buffer: " << chain.capsAtEnd();
    EXPECT_EQ(chain.marksOut().size(), 0u) << "the warm-up left the chain";
    feed.push(audioBuffer(1));
    EXPECT_EQ(chain.marksOut().size(), 0u);
    feed.open();
    feed.push(audioBuffer(2));
    EXPECT_EQ(chain.marksOut().size(), 2u) << "the kept buffer and the next, one packet each";
}

}  // namespace
}  // namespace yx::rtc
