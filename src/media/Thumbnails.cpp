// The thumbnails of photo and video messages, each written atomically.

#include "media/Thumbnails.h"

#include <yx/Log.h>

#include "store/DocumentFiles.h"

#include <vips/vips.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace yx::media {
namespace {

void ensureVips() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (VIPS_INIT("yxsdk") != 0) YX_LOG("libvips failed to start: %s", vips_error_buffer());
    });
}

// libvips's operation cache is the process's, sized by the host, and it keeps
// what a thumbnail needs only once. So the pictures are read through sources
// (their loaders, the thumbnail and the savers never enter the cache): a cached
// loader would answer a file replaced under the same name, or bytes freed and
// come again at the same address, with the old picture. The two operations of
// our own that would enter it are built outside it (Uncached).

struct Unref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
using Image = std::unique_ptr<VipsImage, Unref>;
using Source = std::unique_ptr<VipsSource, Unref>;

// One libvips operation built outside the operation cache.
class Uncached {
  public:
    explicit Uncached(const char* name) : op_(vips_operation_new(name)) {}
    ~Uncached() {
        if (!op_) return;
        vips_object_unref_outputs(VIPS_OBJECT(op_));
        g_object_unref(op_);
    }
    Uncached(const Uncached&) = delete;
    Uncached& operator=(const Uncached&) = delete;

    // Sets the inputs (name and value pairs, as the operation's own call takes
    // them) and runs it; null on failure, else its "out" image.
    template <typename... Inputs>
    Image run(Inputs... inputs) {
        VipsImage* out = nullptr;
        if (op_ && vips_object_set(VIPS_OBJECT(op_), inputs..., nullptr) == 0 &&
            vips_object_build(VIPS_OBJECT(op_)) == 0)
            g_object_get(op_, "out", &out, nullptr);
        if (!out) vips_error_clear();
        return Image(out);
    }

  private:
    VipsOperation* op_;
};

// A thumbnail is small and made once: its pipeline runs on one libvips worker
// instead of one per core. The workers end a while after each picture, and what
// each one freed stays in a malloc arena of its own, so a client that sends
// photos for days grew by every worker its pictures started. A hint on the
// image, read when it is written: libvips's process-wide concurrency, which a
// host may set for its own images, is left alone.
void onOneWorker(VipsImage* image) {
    vips_image_set_int(image, VIPS_META_CONCURRENCY, 1);
}

// Writes through a partial file (0600) renamed over the target; nothing is
// left on failure.
template <typename Save>
bool saveAtomically(const std::filesystem::path& target, Save save) {
    std::error_code ec;
    auto partial = store::beginWrite(target, ec);
    if (partial && save(partial->path().c_str()) == 0 && !partial->commit()) return true;
    vips_error_clear();
    return false;
}

bool writePng(VipsImage* image, const std::filesystem::path& path) {
    onOneWorker(image);
    const bool ok = saveAtomically(
        path, [&](const char* tmp) { return vips_pngsave(image, tmp, "strip", TRUE, nullptr); });
    if (!ok) YX_LOG("Failed to write image to %s", path.c_str());
    return ok;
}

// Alpha over white: JPEG has no transparency.
Image withoutAlpha(Image in) {
    if (!vips_image_hasalpha(in.get())) return in;
    VipsArrayDouble* white = vips_array_double_newv(1, 255.0);
    Image out = Uncached("flatten").run("in", in.get(), "background", white);
    vips_area_unref(VIPS_AREA(white));
    return out;
}

}  // namespace

ThumbnailSize jpegThumbnailSize(int width, int height) {
    float w = static_cast<float>(width);
    float h = static_cast<float>(height);
    if (w < h) {
        if (h > kJpegThumbnailSide) {
            w = w * (kJpegThumbnailSide / h);
            h = kJpegThumbnailSide;
        }
    } else if (w > kJpegThumbnailSide) {
        h = h * (kJpegThumbnailSide / w);
        w = kJpegThumbnailSide;
    }
    return {std::max(1, static_cast<int>(std::lround(w))),
            std::max(1, static_cast<int>(std::lround(h)))};
}

bool writeJpegThumbnail(std::string_view photoBytes, const std::filesystem::path& thumbnailPath) {
    ensureVips();
    const Source photo(vips_source_new_from_memory(photoBytes.data(), photoBytes.size()));
    Image header(photo ? vips_image_new_from_source(photo.get(), "", nullptr) : nullptr);
    if (!header) {
        vips_error_clear();
        YX_LOG("Thumbnail: the photo could not be decoded");
        return false;
    }
    int width = vips_image_get_width(header.get());
    int height = vips_image_get_height(header.get());
    int orientation = 1;
    if (vips_image_get_typeof(header.get(), VIPS_META_ORIENTATION))
        vips_image_get_int(header.get(), VIPS_META_ORIENTATION, &orientation);
    if (orientation >= 5 && orientation <= 8) std::swap(width, height);  // shown turned a quarter
    const auto size = jpegThumbnailSize(width, height);
    VipsImage* out = nullptr;
    if (vips_thumbnail_source(photo.get(), &out, size.width, "height", size.height, "size",
                              VIPS_SIZE_FORCE, nullptr) != 0) {
        vips_error_clear();
        YX_LOG("Thumbnail: the photo could not be decoded");
        return false;
    }
    Image thumb = withoutAlpha(Image(out));
    if (!thumb) return false;
    onOneWorker(thumb.get());
    const bool ok = saveAtomically(thumbnailPath, [&](const char* tmp) {
        return vips_jpegsave(thumb.get(), tmp, "Q", 10, "strip", TRUE, nullptr);
    });
    if (!ok) YX_LOG("Failed to write image to %s", thumbnailPath.c_str());
    return ok;
}

bool writePngThumbnail(const std::filesystem::path& imagePath,
                       const std::filesystem::path& thumbnailPath) {
    ensureVips();
    VipsImage* out = nullptr;
    // Autorotation is on by default; the size only ever shrinks.
    const Source file(vips_source_new_from_file(imagePath.c_str()));
    if (!file || vips_thumbnail_source(file.get(), &out, kPngThumbnailSide, "size", VIPS_SIZE_DOWN,
                                       nullptr) != 0) {
        vips_error_clear();
        return false;
    }
    Image thumb(out);
    return writePng(thumb.get(), thumbnailPath);
}

namespace {

struct FormatCloser {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// The clockwise angle (0, 90, 180 or 270) that turns the stored frames upright.
int uprightAngle(const AVStream* stream) {
    size_t size = 0;
    const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!matrix || size < 9 * sizeof(int32_t)) return 0;
    // The matrix rotates counter-clockwise by this angle.
    const double ccw = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    if (std::isnan(ccw)) return 0;
    long cw = std::lround(-ccw) % 360;
    if (cw < 0) cw += 360;
    return static_cast<int>(((cw + 45) / 90) * 90 % 360);
}

}  // namespace

bool writeVideoFirstFrame(const std::filesystem::path& videoPath,
                          const std::filesystem::path& thumbnailPath) {
    // The file comes from a peer or the user and its name proves nothing: it is
    // read as a movie file (the MP4 and QuickTime family of video messages) from
    // its own path only, so a playlist or a reference never leads to the
    // network or to another file.
    const AVInputFormat* movie = av_find_input_format("mov");
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", "mov,mp4,m4a,3gp,3g2,mj2", 0);
    av_dict_set(&options, "enable_drefs", "0", 0);
    AVFormatContext* raw = nullptr;
    const std::string url = "file:" + videoPath.string();
    const int opened = movie ? avformat_open_input(&raw, url.c_str(), movie, &options) : -1;
    av_dict_free(&options);
    if (opened != 0) {
        YX_LOG("Video thumbnail: %s is not a movie file", videoPath.filename().c_str());
        return false;
    }
    std::unique_ptr<AVFormatContext, FormatCloser> format(raw);
    if (avformat_find_stream_info(format.get(), nullptr) < 0) return false;
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0 || !codec) return false;
    AVStream* stream = format->streams[index];
    std::unique_ptr<AVCodecContext, CodecCloser> decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0 ||
        avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return false;

    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    bool got = false;
    while (!got && av_read_frame(format.get(), packet.get()) >= 0) {
        if (packet->stream_index == index && avcodec_send_packet(decoder.get(), packet.get()) >= 0)
            got = avcodec_receive_frame(decoder.get(), frame.get()) >= 0;
        av_packet_unref(packet.get());
    }
    if (!got && avcodec_send_packet(decoder.get(), nullptr) >= 0)
        got = avcodec_receive_frame(decoder.get(), frame.get()) >= 0;
    if (!got || frame->width <= 0 || frame->height <= 0) {
        YX_LOG("Video thumbnail: no frame in %s", videoPath.filename().c_str());
        return false;
    }

    const int w = frame->width;
    const int h = frame->height;
    SwsContext* sws = sws_getContext(w, h, static_cast<AVPixelFormat>(frame->format), w, h,
                                     AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws) return false;
    std::vector<uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
    uint8_t* dst[1] = {rgb.data()};
    const int dstStride[1] = {w * 3};
    sws_scale(sws, frame->data, frame->linesize, 0, h, dst, dstStride);
    sws_freeContext(sws);

    ensureVips();
    Image image(
        vips_image_new_from_memory_copy(rgb.data(), rgb.size(), w, h, 3, VIPS_FORMAT_UCHAR));
    if (!image) return false;
    const int angle = uprightAngle(stream);
    if (angle != 0) {
        const VipsAngle a = angle == 90    ? VIPS_ANGLE_D90
                            : angle == 180 ? VIPS_ANGLE_D180
                                           : VIPS_ANGLE_D270;
        image = Uncached("rot").run("in", image.get(), "angle", a);
        if (!image) return false;
    }
    return writePng(image.get(), thumbnailPath);
}

}  // namespace yx::media
