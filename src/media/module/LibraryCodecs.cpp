// The media module (libyxsdk-media.so): the codecs of MediaCodecs.h on libvips
// and FFmpeg. It links none of the SDK's code; its log lines go to the SDK's
// log through the host it is opened with.

#include <platform/MediaCodecs.h>
#include <platform/SdkModule.h>

#include <SdkModuleBuild.h>

#include <vips/vips.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using yx::platform::MediaCodecs;
using yx::platform::MediaModuleHost;
using yx::platform::RgbaImage;

void (*hostLog)(const char*) = nullptr;

[[gnu::format(printf, 1, 2)]] void moduleLog(const char* format, ...) {
    if (!hostLog) return;
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    hostLog(line);
}

// The largest picture decoded, photo or video frame: each side, and the
// pixels in all (a 48-megapixel camera's photo fits). It is read from the
// file's header before any pixel is, so that a few hundred bytes declaring a
// huge canvas cost nothing.
constexpr int kMaxSide = 16384;
constexpr std::int64_t kMaxPixels = 50'000'000;

bool withinBound(int width, int height) {
    return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide &&
           static_cast<std::int64_t>(width) * height <= kMaxPixels;
}

// The size of a picture says little of what decoding it costs, however small
// the file: 16-bit bands double a PNG's bytes, a GIF is drawn whole on a
// canvas of its own, a progressive JPEG holds every coefficient. What the
// decoded picture takes (width x height x bands x bytes a band, or a JPEG's
// coefficients) is bounded too, read from the header as the size is, far
// below what the pixel bound allows. A baseline JPEG, a camera's photo, is
// read in strips at an eighth of its size: only the pixel bound holds it.
constexpr std::int64_t kMaxDecodedBytes = 48 << 20;

// Each scan of a progressive JPEG passes over all its coefficients: a few
// hundred kilobytes of scans that change nothing would hold a worker for a
// minute. Encoders write about ten.
constexpr int kMaxJpegScans = 40;

// No phone records frames near the photo bound: 4K, either way up, fits.
constexpr std::int64_t kMaxVideoPixels = 4096LL * 2304;

bool withinVideoBound(int width, int height) {
    return withinBound(width, height) &&
           static_cast<std::int64_t>(width) * height <= kMaxVideoPixels;
}

// Every decode ends by this time, whatever its input: past it a photo's bytes
// read as ended (its decoder stops with what it holds) and a movie's reads
// are interrupted, and the operation fails.
constexpr std::chrono::seconds kDecodeDeadline{5};

// What a JPEG's markers tell before any of it is decoded.
struct JpegShape {
    int scans = 0;
    bool progressive = false;
    std::int64_t coefficientBytes = 0;  // of the whole picture, held when buffered
    // libjpeg holds every coefficient when the picture comes in more than one scan.
    bool buffered() const { return progressive || scans > 1; }
};

// A JPEG's bytes from memory or a file, read once from the start.
class MemoryBytes {
  public:
    explicit MemoryBytes(std::string_view bytes) : bytes_(bytes) {}
    int next() { return at_ < bytes_.size() ? static_cast<unsigned char>(bytes_[at_++]) : -1; }
    void skip(std::size_t n) { at_ += std::min(n, bytes_.size() - at_); }

  private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

class FileBytes {
  public:
    explicit FileBytes(const char* path) : file_(std::fopen(path, "rbe")) {}
    ~FileBytes() {
        if (file_) std::fclose(file_);
    }
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    int next() { return file_ ? getc_unlocked(file_) : -1; }
    void skip(std::size_t n) {
        if (file_ && std::fseek(file_, static_cast<long>(n), SEEK_CUR) != 0) {
            std::fclose(file_);
            file_ = nullptr;
        }
    }

  private:
    std::FILE* file_;
};

// The next marker, past entropy-coded data, stuffed bytes, restart markers
// and fill, as libjpeg finds it; -1 at the end of the bytes.
template <typename Bytes>
int nextJpegMarker(Bytes& in) {
    for (;;) {
        int c = in.next();
        if (c < 0) return -1;
        if (c != 0xFF) continue;
        do c = in.next();
        while (c == 0xFF);
        if (c < 0) return -1;
        if (c == 0x00 || (c >= 0xD0 && c <= 0xD7)) continue;
        return c;
    }
}

// The picture's frame and scans, read from its markers up to its end (or the
// first scan beyond the bound); nullopt for bytes that are no JPEG.
template <typename Bytes>
std::optional<JpegShape> walkJpeg(Bytes& in) {
    if (in.next() != 0xFF || in.next() != 0xD8) return std::nullopt;
    JpegShape shape;
    bool frame = false;
    const auto read16 = [&in] {
        const int high = in.next();
        const int low = in.next();
        return high < 0 || low < 0 ? -1 : (high << 8) | low;
    };
    for (int marker = nextJpegMarker(in); marker >= 0 && marker != 0xD9;
         marker = nextJpegMarker(in)) {
        if (marker == 0x01) continue;  // standalone
        const int length = read16();
        if (length < 2) return std::nullopt;
        int rest = length - 2;
        const bool sof =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof && !frame) {
            frame = true;
            shape.progressive =
                marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
            (void)in.next();  // precision
            const int height = read16();
            const int width = read16();
            const int count = in.next();
            rest -= 6;
            if (height <= 0 || width <= 0 || count <= 0 || rest < 3 * count) return std::nullopt;
            std::vector<std::pair<int, int>> sampling;
            int hMax = 1, vMax = 1;
            for (int i = 0; i < count; ++i) {
                (void)in.next();
                const int hv = in.next();
                (void)in.next();
                const int h = std::max(1, (hv >> 4) & 15), v = std::max(1, hv & 15);
                hMax = std::max(hMax, h);
                vMax = std::max(vMax, v);
                sampling.emplace_back(h, v);
            }
            rest -= 3 * count;
            // Each component's blocks of 64 coefficients of two bytes, rows
            // rounded up to whole units as libjpeg allocates them.
            for (const auto& [h, v] : sampling) {
                const std::int64_t across = (std::int64_t{width} * h + hMax * 8 - 1) / (hMax * 8);
                const std::int64_t down = (std::int64_t{height} * v + vMax * 8 - 1) / (vMax * 8);
                shape.coefficientBytes +=
                    ((across + h - 1) / h * h) * ((down + v - 1) / v * v) * 64 * 2;
            }
        } else if (marker == 0xDA) {
            if (++shape.scans > kMaxJpegScans) return shape;
        }
        in.skip(static_cast<std::size_t>(rest));
    }
    if (!frame) return std::nullopt;
    return shape;
}

// Whether the JPEG costs what a thumbnail may; logs why not.
bool boundedJpeg(const std::optional<JpegShape>& shape) {
    if (!shape) return false;
    if (shape->scans > kMaxJpegScans) {
        moduleLog("Thumbnail: a JPEG of more than %d scans; not decoded", kMaxJpegScans);
        return false;
    }
    if (shape->buffered() && shape->coefficientBytes > kMaxDecodedBytes) {
        moduleLog("Thumbnail: a JPEG of %lld MB of coefficients is beyond the bound; not decoded",
                  static_cast<long long>(shape->coefficientBytes >> 20));
        return false;
    }
    return true;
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

// The formats a photo message carries, told by their first bytes, and the
// libvips loader of each. A peer's file is read by that loader only: libvips
// would otherwise pick one by content among all it has, SVG, PDF, ImageMagick
// and plain-text matrices included.
struct PhotoLoader {
    std::string_view magic;
    const char* nickname;
};
constexpr PhotoLoader kPhotoLoaders[] = {
    {std::string_view("\xFF\xD8\xFF", 3), "jpegload_source"},
    {std::string_view("\x89PNG\r\n\x1A\n", 8), "pngload_source"},
    {"GIF87a", "gifload_source"},
    {"GIF89a", "gifload_source"},
};

// The bytes libvips reads a photo from, within the decode's deadline: past
// it every read fails as the end of the file does, so a decoder stops with
// what it holds (which the bounds above keep small) and the operation fails.
// Owned by its source, which may outlive the call that made it.
class DeadlineBytes {
  public:
    static Source open(std::string_view bytes, const char* path) {
        auto self = std::make_unique<DeadlineBytes>(bytes, path);
        if (path && self->fd_ < 0) return nullptr;
        VipsSourceCustom* custom = vips_source_custom_new();
        if (!custom) return nullptr;
        DeadlineBytes* owned = self.release();
        g_object_set_data_full(G_OBJECT(custom), "yx-deadline-bytes", owned, [](gpointer p) {
            std::unique_ptr<DeadlineBytes>(static_cast<DeadlineBytes*>(p));
        });
        g_signal_connect(custom, "read", G_CALLBACK(&DeadlineBytes::onRead), owned);
        g_signal_connect(custom, "seek", G_CALLBACK(&DeadlineBytes::onSeek), owned);
        return Source(VIPS_SOURCE(custom));
    }

    // Whether a read of the source came after the deadline.
    static bool passed(VipsSource* source) {
        const auto* self = static_cast<const DeadlineBytes*>(
            g_object_get_data(G_OBJECT(source), "yx-deadline-bytes"));
        return self && self->passed_;
    }

    DeadlineBytes(std::string_view bytes, const char* path)
        : bytes_(bytes),
          fd_(path ? ::open(path, O_RDONLY | O_CLOEXEC) : -1),
          end_(std::chrono::steady_clock::now() + kDecodeDeadline) {
        if (fd_ >= 0) {
            struct stat st {};
            size_ = ::fstat(fd_, &st) == 0 ? st.st_size : 0;
        } else {
            size_ = static_cast<gint64>(bytes_.size());
        }
    }
    ~DeadlineBytes() {
        if (fd_ >= 0) ::close(fd_);
    }
    DeadlineBytes(const DeadlineBytes&) = delete;
    DeadlineBytes& operator=(const DeadlineBytes&) = delete;

  private:
    static gint64 onRead(VipsSourceCustom*, void* buffer, gint64 length, gpointer data) {
        auto* self = static_cast<DeadlineBytes*>(data);
        if (std::chrono::steady_clock::now() >= self->end_) {
            if (!self->passed_.exchange(true))
                moduleLog("Thumbnail: the decode ran past %lld s; stopped",
                          static_cast<long long>(kDecodeDeadline.count()));
            return 0;
        }
        const gint64 n = std::max<gint64>(0, std::min(length, self->size_ - self->at_));
        if (n == 0) return 0;
        if (self->fd_ >= 0) {
            const ssize_t got = ::pread(self->fd_, buffer, static_cast<std::size_t>(n), self->at_);
            if (got < 0) return -1;
            self->at_ += got;
            return got;
        }
        std::memcpy(buffer, self->bytes_.data() + self->at_, static_cast<std::size_t>(n));
        self->at_ += n;
        return n;
    }

    static gint64 onSeek(VipsSourceCustom*, gint64 offset, int whence, gpointer data) {
        auto* self = static_cast<DeadlineBytes*>(data);
        const gint64 to = whence == SEEK_SET   ? offset
                          : whence == SEEK_CUR ? self->at_ + offset
                          : whence == SEEK_END ? self->size_ + offset
                                               : -1;
        if (to < 0 || to > self->size_) return -1;
        self->at_ = to;
        return to;
    }

    std::string_view bytes_;
    int fd_;
    gint64 size_ = 0;
    gint64 at_ = 0;
    std::chrono::steady_clock::time_point end_;
    std::atomic<bool> passed_{false};  // read by the caller once libvips is done
};

// A photo as the SDK hands it over: bytes in memory or a file.
class PhotoInput {
  public:
    static PhotoInput ofBytes(std::string_view bytes) { return PhotoInput(bytes, nullptr); }
    static PhotoInput ofFile(const char* path) { return PhotoInput({}, path); }

    // Read within the decode's deadline, which starts now.
    Source source() const { return DeadlineBytes::open(bytes_, path_); }
    std::optional<JpegShape> jpegShape() const {
        if (path_) {
            FileBytes in(path_);
            return walkJpeg(in);
        }
        MemoryBytes in(bytes_);
        return walkJpeg(in);
    }

  private:
    PhotoInput(std::string_view bytes, const char* path) : bytes_(bytes), path_(path) {}
    std::string_view bytes_;
    const char* path_;
};

// Whether the source is a photo of a bounded size and cost, read by its
// format's loader; only its header (and a JPEG's markers) is read. libvips's
// own choice of loader (which the thumbnail makes again from the same bytes)
// must be that one too, so that no loader of higher rank claims bytes that
// start like a photo.
bool isBoundedPhoto(VipsSource* source, const PhotoInput& photo) {
    if (!source) return false;
    unsigned char* head = nullptr;
    const gint64 got = vips_source_sniff_at_most(source, &head, 8);
    const std::string_view first(reinterpret_cast<const char*>(head),
                                 got > 0 ? static_cast<std::size_t>(got) : 0);
    const PhotoLoader* loader = nullptr;
    for (const auto& l : kPhotoLoaders)
        if (first.substr(0, l.magic.size()) == l.magic) loader = &l;
    const char* found = loader ? vips_foreign_find_load_source(source) : nullptr;
    const char* nickname = found ? vips_nickname_find(g_type_from_name(found)) : nullptr;
    if (!nickname || std::strcmp(nickname, loader->nickname) != 0) {
        vips_error_clear();
        return false;
    }
    Image header(vips_image_new_from_source(source, "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
    if (!header) {
        vips_error_clear();
        return false;
    }
    const int width = vips_image_get_width(header.get());
    const int height = vips_image_get_height(header.get());
    if (!withinBound(width, height)) {
        moduleLog("Thumbnail: a photo of %dx%d is beyond the bound; not decoded", width, height);
        return false;
    }
    if (loader == &kPhotoLoaders[0]) return boundedJpeg(photo.jpegShape());
    // A GIF's frame is drawn on a canvas of four bytes a pixel, which libvips
    // copies into a frame of its own, whatever bands it then hands out.
    const bool gif = std::strcmp(loader->nickname, "gifload_source") == 0;
    const std::int64_t pixelBytes =
        gif ? 2 * 4
            : header->Bands * static_cast<std::int64_t>(vips_format_sizeof(header->BandFmt));
    const std::int64_t bytes = std::int64_t{width} * height * pixelBytes;
    if (bytes > kMaxDecodedBytes) {
        moduleLog("Thumbnail: a photo of %dx%d decodes to %lld MB, beyond the bound; not decoded",
                  width, height, static_cast<long long>(bytes >> 20));
        return false;
    }
    return true;
}

bool savePng(VipsImage* image, const char* path) {
    onOneWorker(image);
    if (vips_pngsave(image, path, "strip", TRUE, nullptr) == 0) return true;
    vips_error_clear();
    return false;
}

// Alpha over white: JPEG has no transparency.
Image withoutAlpha(Image in) {
    if (!vips_image_hasalpha(in.get())) return in;
    VipsArrayDouble* white = vips_array_double_newv(1, 255.0);
    Image out = Uncached("flatten").run("in", in.get(), "background", white);
    vips_area_unref(VIPS_AREA(white));
    return out;
}

// The image as 8-bit sRGB with an alpha band (opaque when it had none).
Image loadRgba(const char* path) {
    VipsImage* raw = vips_image_new_from_file(path, "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
    if (!raw) return nullptr;
    Image image(raw);
    VipsImage* out = nullptr;
    if (vips_colourspace(image.get(), &out, VIPS_INTERPRETATION_sRGB, nullptr)) return nullptr;
    image.reset(out);
    if (!vips_image_hasalpha(image.get())) {
        if (vips_addalpha(image.get(), &out, nullptr)) return nullptr;
        image.reset(out);
    }
    if (vips_cast_uchar(image.get(), &out, nullptr)) return nullptr;
    image.reset(out);
    if (image->Bands != 4) return nullptr;
    return image;
}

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

// The first decoded frame of the movie file as RGB, and the angle that turns
// it upright. The decoder and its frames are gone by the time it is returned.
struct FirstFrame {
    int width = 0;
    int height = 0;
    int angle = 0;
    std::vector<uint8_t> rgb;
};

// The file comes from a peer or the user and its name proves nothing: it is
// read as a movie file (the MP4 and QuickTime family of video messages) from
// its own path only, so a playlist or a reference never leads to the network
// or to another file, and only in the codecs video messages carry. The frame
// size its header declares is checked before any decoder opens, and the
// decoder itself refuses frames beyond the bound (a stream may claim another
// size than its header).
constexpr const char* kMovieCodecs = "h264,hevc,mpeg4";

bool isMovieCodec(AVCodecID id) {
    return id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_HEVC || id == AV_CODEC_ID_MPEG4;
}

// The decoder options of every stream: the codecs, the frame bound, one thread.
AVDictionary* boundedDecoderOptions() {
    AVDictionary* options = nullptr;
    av_dict_set(&options, "codec_whitelist", kMovieCodecs, 0);
    av_dict_set_int(&options, "max_pixels", kMaxVideoPixels, 0);
    // One frame is wanted: frame threads would each hold frames of their own.
    av_dict_set(&options, "threads", "1", 0);
    return options;
}

// The frame size an MPEG-4 stream's video object layer declares, read from
// the stream's decoder configuration. The MP4 reader leaves it to the decoder,
// whose set-up sizes its tables by it before any bound is checked (a few
// hundred bytes declaring 8000 x 8000 frames cost it seconds and tens of
// megabytes). Nullopt when there is no layer header, or its shape is not the
// rectangle every camera records.
std::optional<std::pair<int, int>> mpeg4LayerSize(const AVCodecParameters* p) {
    const std::string_view config(reinterpret_cast<const char*>(p->extradata),
                                  p->extradata ? static_cast<std::size_t>(p->extradata_size) : 0);
    std::size_t start = std::string_view::npos;
    for (std::size_t at = config.find(std::string_view("\0\0\1", 3)); at != std::string_view::npos;
         at = config.find(std::string_view("\0\0\1", 3), at + 1))
        if (at + 3 < config.size() && (static_cast<unsigned char>(config[at + 3]) & 0xF0) == 0x20) {
            start = at + 4;
            break;
        }
    if (start == std::string_view::npos) return std::nullopt;
    std::size_t bit = start * 8;
    bool overrun = false;
    const auto read = [&](int n) {
        unsigned v = 0;
        for (int i = 0; i < n; ++i, ++bit) {
            if (bit / 8 >= config.size()) {
                overrun = true;
                return 0u;
            }
            v = (v << 1) | ((static_cast<unsigned char>(config[bit / 8]) >> (7 - bit % 8)) & 1u);
        }
        return v;
    };
    read(1 + 8);  // random access, object type
    unsigned verid = 1;
    if (read(1)) {
        verid = read(4);
        read(3);
    }
    if (read(4) == 15) read(16);  // an extended pixel aspect ratio
    if (read(1)) {                // control parameters
        read(3);
        if (read(1)) read(15 + 1 + 15 + 1 + 15 + 1 + 3 + 11 + 1 + 15 + 1);  // buffer sizes
    }
    const unsigned shape = read(2);
    if (shape == 3 && verid != 1) read(4);
    read(1);
    const unsigned resolution = read(16);
    read(1);
    if (read(1)) {
        int bits = 1;
        while (bits < 16 && (1u << bits) < resolution) ++bits;
        read(bits);
    }
    if (shape != 0) return std::nullopt;
    read(1);
    const int width = static_cast<int>(read(13));
    read(1);
    const int height = static_cast<int>(read(13));
    if (overrun) return std::nullopt;
    return std::make_pair(width, height);
}

// Whether the stream's frame size is within the bound; logs why not. Before
// the stream information is found, an MPEG-4 stream's size is its layer
// header's (the MP4 reader leaves it unknown); after, a size of 0 x 0 is one
// the bounded decoder refused.
bool boundedVideoStream(const AVStream* stream, const std::string& fileName, bool sizeKnown) {
    const AVCodecParameters* p = stream->codecpar;
    int width = p->width, height = p->height;
    if (!sizeKnown && width == 0 && height == 0 && p->codec_id == AV_CODEC_ID_MPEG4) {
        const auto layer = mpeg4LayerSize(p);
        if (!layer) {
            moduleLog("Video thumbnail: no frame size in %s; not decoded", fileName.c_str());
            return false;
        }
        std::tie(width, height) = *layer;
    }
    if (withinVideoBound(width, height)) return true;
    if (width != 0 || height != 0) {
        moduleLog("Video thumbnail: frames of %dx%d in %s are beyond the bound; not decoded", width,
                  height, fileName.c_str());
        return false;
    }
    // The bounded decoder found no size: the stream declares one beyond the bound.
    if (sizeKnown)
        moduleLog("Video thumbnail: no frame size within the bound in %s; not decoded",
                  fileName.c_str());
    return !sizeKnown;
}

bool isMovieVideo(const AVStream* stream) {
    return stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
           isMovieCodec(stream->codecpar->codec_id);
}

std::optional<FirstFrame> decodeFirstFrame(const char* videoPath) {
    const std::string fileName =
        std::string(videoPath).substr(std::string(videoPath).rfind('/') + 1);
    const AVInputFormat* movie = av_find_input_format("mov");
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", "mov,mp4,m4a,3gp,3g2,mj2", 0);
    av_dict_set(&options, "codec_whitelist", kMovieCodecs, 0);
    av_dict_set(&options, "enable_drefs", "0", 0);
    // The demuxer's reads and the stream information's decoding stop at the
    // deadline; so does the wait for the first frame below.
    const auto end = std::chrono::steady_clock::now() + kDecodeDeadline;
    const auto passed = [](void* at) {
        return std::chrono::steady_clock::now() >= *static_cast<decltype(end)*>(at) ? 1 : 0;
    };
    AVFormatContext* raw = avformat_alloc_context();
    if (raw) raw->interrupt_callback = {passed, const_cast<void*>(static_cast<const void*>(&end))};
    const std::string url = std::string("file:") + videoPath;
    const int opened = movie && raw ? avformat_open_input(&raw, url.c_str(), movie, &options) : -1;
    av_dict_free(&options);
    if (opened != 0) {
        moduleLog("Video thumbnail: %s is not a movie file", fileName.c_str());
        return std::nullopt;
    }
    std::unique_ptr<AVFormatContext, FormatCloser> format(raw);
    // The header's streams, before anything is decoded (finding the stream
    // information decodes frames). Streams of other codecs (a cover picture)
    // are never decoded: the codec list keeps their decoders shut.
    bool anyVideo = false;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (!isMovieVideo(format->streams[i])) continue;
        if (!boundedVideoStream(format->streams[i], fileName, false)) return std::nullopt;
        anyVideo = true;
    }
    if (!anyVideo) {
        moduleLog("Video thumbnail: no video of a movie codec in %s", fileName.c_str());
        return std::nullopt;
    }
    std::vector<AVDictionary*> streamOptions(format->nb_streams, nullptr);
    for (auto& o : streamOptions) o = boundedDecoderOptions();
    const int found = avformat_find_stream_info(format.get(), streamOptions.data());
    for (auto& o : streamOptions) av_dict_free(&o);
    if (found < 0) return std::nullopt;
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0 || !codec || !isMovieVideo(format->streams[index])) return std::nullopt;
    AVStream* stream = format->streams[index];
    // What the stream information found may differ from the header.
    if (!boundedVideoStream(stream, fileName, true)) return std::nullopt;
    std::unique_ptr<AVCodecContext, CodecCloser> decoder(avcodec_alloc_context3(codec));
    AVDictionary* decoderOptions = boundedDecoderOptions();
    const bool decoderOpen = decoder &&
                             avcodec_parameters_to_context(decoder.get(), stream->codecpar) >= 0 &&
                             avcodec_open2(decoder.get(), codec, &decoderOptions) >= 0;
    av_dict_free(&decoderOptions);
    if (!decoderOpen) return std::nullopt;

    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    bool got = false;
    while (!got && std::chrono::steady_clock::now() < end &&
           av_read_frame(format.get(), packet.get()) >= 0) {
        if (packet->stream_index == index && avcodec_send_packet(decoder.get(), packet.get()) >= 0)
            got = avcodec_receive_frame(decoder.get(), frame.get()) >= 0;
        av_packet_unref(packet.get());
    }
    if (!got && avcodec_send_packet(decoder.get(), nullptr) >= 0)
        got = avcodec_receive_frame(decoder.get(), frame.get()) >= 0;
    if (!got || !withinVideoBound(frame->width, frame->height)) {
        moduleLog("Video thumbnail: no frame in %s", fileName.c_str());
        return std::nullopt;
    }

    FirstFrame first;
    first.width = frame->width;
    first.height = frame->height;
    first.angle = uprightAngle(stream);
    SwsContext* sws = sws_getContext(
        first.width, first.height, static_cast<AVPixelFormat>(frame->format), first.width,
        first.height, AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws) return std::nullopt;
    first.rgb.resize(static_cast<std::size_t>(first.width) * first.height * 3);
    uint8_t* dst[1] = {first.rgb.data()};
    const int dstStride[1] = {first.width * 3};
    sws_scale(sws, frame->data, frame->linesize, 0, first.height, dst, dstStride);
    sws_freeContext(sws);
    return first;
}

class LibraryCodecs final : public MediaCodecs {
  public:
    LibraryCodecs() : vipsStarted_(VIPS_INIT("yxsdk") == 0) {
        if (!vipsStarted_) moduleLog("libvips failed to start: %s", vips_error_buffer());
    }

    std::optional<Size> shownSize(std::string_view photoBytes) override {
        if (!vipsStarted_) return std::nullopt;
        const auto input = PhotoInput::ofBytes(photoBytes);
        const Source photo = input.source();
        if (!isBoundedPhoto(photo.get(), input)) return std::nullopt;
        Image header(vips_image_new_from_source(photo.get(), "", nullptr));
        if (!header) {
            vips_error_clear();
            return std::nullopt;
        }
        Size size{vips_image_get_width(header.get()), vips_image_get_height(header.get())};
        int orientation = 1;
        if (vips_image_get_typeof(header.get(), VIPS_META_ORIENTATION))
            vips_image_get_int(header.get(), VIPS_META_ORIENTATION, &orientation);
        if (orientation >= 5 && orientation <= 8)
            std::swap(size.width, size.height);  // shown turned a quarter
        return size;
    }

    bool writeJpegThumbnail(std::string_view photoBytes, int width, int height, int quality,
                            const char* path) override {
        if (!vipsStarted_) return false;
        const auto input = PhotoInput::ofBytes(photoBytes);
        const Source photo = input.source();
        VipsImage* out = nullptr;
        if (!isBoundedPhoto(photo.get(), input) ||
            vips_thumbnail_source(photo.get(), &out, width, "height", height, "size",
                                  VIPS_SIZE_FORCE, nullptr) != 0) {
            vips_error_clear();
            moduleLog("Thumbnail: the photo could not be decoded");
            return false;
        }
        Image thumb = withoutAlpha(Image(out));
        if (!thumb) return false;
        onOneWorker(thumb.get());
        if (vips_jpegsave(thumb.get(), path, "Q", quality, "strip", TRUE, nullptr) == 0 &&
            !DeadlineBytes::passed(photo.get()))
            return true;
        vips_error_clear();
        return false;
    }

    bool writePngThumbnail(const char* imagePath, int side, const char* path) override {
        if (!vipsStarted_) return false;
        VipsImage* out = nullptr;
        // Autorotation is on by default; the size only ever shrinks.
        const auto input = PhotoInput::ofFile(imagePath);
        const Source file = input.source();
        if (!isBoundedPhoto(file.get(), input) ||
            vips_thumbnail_source(file.get(), &out, side, "size", VIPS_SIZE_DOWN, nullptr) != 0) {
            vips_error_clear();
            return false;
        }
        Image thumb(out);
        return savePng(thumb.get(), path) && !DeadlineBytes::passed(file.get());
    }

    bool writeVideoFirstFrame(const char* videoPath, const char* path) override {
        auto first = decodeFirstFrame(videoPath);
        if (!first || !vipsStarted_) return false;
        // libvips reads the frame where it is (it outlives every image here).
        Image image(vips_image_new_from_memory(first->rgb.data(), first->rgb.size(), first->width,
                                               first->height, 3, VIPS_FORMAT_UCHAR));
        if (!image) return false;
        if (first->angle != 0) {
            const VipsAngle a = first->angle == 90    ? VIPS_ANGLE_D90
                                : first->angle == 180 ? VIPS_ANGLE_D180
                                                      : VIPS_ANGLE_D270;
            image = Uncached("rot").run("in", image.get(), "angle", a);
            if (!image) return false;
        }
        return savePng(image.get(), path);
    }

    std::optional<RgbaImage> readRgba(const char* imagePath) override {
        if (!vipsStarted_) return std::nullopt;
        Image image = loadRgba(imagePath);
        if (!image) {
            vips_error_clear();
            return std::nullopt;
        }
        std::size_t size = 0;
        void* memory = vips_image_write_to_memory(image.get(), &size);
        if (!memory) {
            vips_error_clear();
            return std::nullopt;
        }
        std::unique_ptr<void, decltype(&g_free)> pixels(memory, g_free);
        RgbaImage out;
        out.width = image->Xsize;
        out.height = image->Ysize;
        const auto* bytes = static_cast<const std::uint8_t*>(memory);
        out.rgba.assign(bytes, bytes + size);
        return out;
    }

    bool writePng(const RgbaImage& image, const char* path) override {
        const std::size_t size = static_cast<std::size_t>(image.width > 0 ? image.width : 0) *
                                 static_cast<std::size_t>(image.height > 0 ? image.height : 0) * 4;
        if (size == 0 || image.rgba.size() != size || !vipsStarted_) return false;
        Image in(vips_image_new_from_memory(image.rgba.data(), size, image.width, image.height, 4,
                                            VIPS_FORMAT_UCHAR));
        if (in && vips_pngsave(in.get(), path, "strip", TRUE, nullptr) == 0) return true;
        vips_error_clear();
        return false;
    }

  private:
    const bool vipsStarted_;
};

}  // namespace

extern "C" [[gnu::visibility("default")]] yx::platform::MediaCodecs* yx_media_module_open(
    const char* identity, const MediaModuleHost* host) {
    // Another build's host table may differ: it is not read.
    if (!identity || std::strcmp(identity, YX_MEDIA_MODULE_IDENTITY) != 0 || !host) return nullptr;
    hostLog = host->log;
    // One set of codecs for the process, however often the module is opened.
    static LibraryCodecs codecs;
    return &codecs;
}

static_assert(std::is_same_v<decltype(&yx_media_module_open),
                             yx::platform::ModuleEntry<yx::platform::MediaModuleTraits>>);
