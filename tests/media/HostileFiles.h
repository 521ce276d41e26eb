#pragma once
// A peer's hostile files, made here rather than kept: photos and movies whose
// header declares a huge picture, and small files that cost the decoder far
// more than their size (progressive scans, 16-bit bands, a GIF's canvas, a
// 7000 x 7000 movie frame). The thumbnail tests check each is refused or
// made; the thumbnail benchmark measures each one's time and memory.

#include "media/StorageTestSupport.h"
#include "media/TestVideo.h"

#include <vips/vips.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace yx::test {

// An 8-bit sRGB image whose left half is white and right half black.
inline VipsImage* halfWhite(int width, int height) {
    VipsImage* black = nullptr;
    vips_black(&black, width, height, "bands", 3, nullptr);
    VipsImage* out = nullptr;
    vips_cast(black, &out, VIPS_FORMAT_UCHAR, nullptr);
    g_object_unref(black);
    double white[] = {255, 255, 255};
    vips_draw_rect(out, white, 3, 0, 0, width / 2, height, "fill", TRUE, nullptr);
    return out;
}

inline std::string bigEndian32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

inline std::uint32_t crc32Of(std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const unsigned char b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline std::string pngChunk(std::string_view type, std::string_view data) {
    std::string typed = std::string(type) + std::string(data);
    return bigEndian32(static_cast<std::uint32_t>(data.size())) + typed +
           bigEndian32(crc32Of(typed));
}

// A few hundred bytes of PNG whose header declares a grey picture of
// `side` x `side`: its data (one stored deflate block of zeros) covers a few rows.
inline std::string hugePng(std::uint32_t side) {
    std::string ihdr =
        bigEndian32(side) + bigEndian32(side) + std::string("\x08\x00\x00\x00\x00", 5);
    const std::string zeros(256, '\0');
    std::string zlib = "\x78\x01";
    zlib += std::string("\x01\x00\x01\xFF\xFE", 5);  // final stored block of 256 bytes
    zlib += zeros;
    std::uint32_t a = 1, b = 0;
    for (const unsigned char c : zeros) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    zlib += bigEndian32((b << 16) | a);
    return std::string("\x89PNG\r\n\x1A\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IDAT", zlib) +
           pngChunk("IEND", "");
}

// A real JPEG of 2000 x 1500 cut after half its bytes.
inline std::string truncatedJpeg() {
    VipsImage* img = halfWhite(2000, 1500);
    void* buf = nullptr;
    size_t len = 0;
    if (vips_jpegsave_buffer(img, &buf, &len, nullptr) != 0) return {};
    g_object_unref(img);
    std::string bytes(static_cast<char*>(buf), len / 2);
    g_free(buf);
    return bytes;
}

// The bits of `bytes`, most significant first, read and written in place.
inline unsigned readBits(const std::string& bytes, std::size_t at, int n) {
    unsigned v = 0;
    for (int i = 0; i < n; ++i, ++at)
        v = (v << 1) | ((static_cast<unsigned char>(bytes[at / 8]) >> (7 - at % 8)) & 1u);
    return v;
}
inline void writeBits(std::string& bytes, std::size_t at, int n, unsigned v) {
    for (int i = n - 1; i >= 0; --i, ++at) {
        const auto bit = static_cast<unsigned char>(1u << (7 - at % 8));
        auto& b = reinterpret_cast<unsigned char&>(bytes[at / 8]);
        b = ((v >> i) & 1u) ? (b | bit) : (b & ~bit);
    }
}

// A small MPEG-4 movie whose stream (its video object layer, which the MP4
// reader takes the frame size from) declares frames of `side` x `side`.
inline std::string movieWithVastFrames(const std::filesystem::path& dir, unsigned side) {
    if (!writeTestVideo(dir / "vast.mp4", 0, 16, 16)) return {};
    std::string bytes = readFile(dir / "vast.mp4");
    // width (13 bits), marker, height (13 bits), marker: 16, 1, 16, 1.
    int patched = 0;
    for (std::size_t at = 0; at + 28 <= bytes.size() * 8; ++at) {
        if (readBits(bytes, at, 13) != 16 || readBits(bytes, at + 13, 1) != 1 ||
            readBits(bytes, at + 14, 13) != 16 || readBits(bytes, at + 27, 1) != 1)
            continue;
        writeBits(bytes, at, 13, side);
        writeBits(bytes, at + 14, 13, side);
        ++patched;
    }
    return patched >= 1 ? bytes : std::string();
}

// A JPEG of `width` x `height` in `bands` bands (1 gray, 3 colour), all black,
// written progressive: every block of its AC scans is one end-of-band run, so
// each scan costs the decoder a pass over all the coefficients for a few bytes.
inline std::string progressiveJpeg(int width, int height, int bands) {
    VipsImage* black = nullptr;
    vips_black(&black, width, height, "bands", bands, nullptr);
    VipsImage* img = nullptr;
    vips_cast(black, &img, VIPS_FORMAT_UCHAR, nullptr);
    g_object_unref(black);
    vips_image_set_int(img, VIPS_META_CONCURRENCY, 1);
    void* buf = nullptr;
    size_t len = 0;
    const int saved = vips_jpegsave_buffer(img, &buf, &len, "interlace", TRUE, nullptr);
    g_object_unref(img);
    if (saved != 0) return {};
    std::string bytes(static_cast<char*>(buf), len);
    g_free(buf);
    return bytes;
}

// The same picture with its last scan (and the tables before it) written
// again until it has `scans` scans. Outside a scan's header, FF is always
// stuffed or a restart marker, so a marker is found by its two bytes.
inline std::string withScans(std::string jpeg, int scans) {
    std::vector<std::size_t> sos;
    for (std::size_t at = jpeg.find("\xFF\xDA"); at != std::string::npos;
         at = jpeg.find("\xFF\xDA", at + 2))
        sos.push_back(at);
    if (sos.size() < 2) return {};
    // The last scan's group starts after the previous scan's data: at the
    // first marker past it that is neither stuffing nor a restart.
    std::size_t start = sos.back();
    for (std::size_t at = sos[sos.size() - 2] + 2; at + 1 < sos.back(); ++at) {
        const auto next = static_cast<unsigned char>(jpeg[at + 1]);
        if (static_cast<unsigned char>(jpeg[at]) == 0xFF && next != 0x00 && next != 0xFF &&
            (next < 0xD0 || next > 0xD7)) {
            start = at;
            break;
        }
    }
    const std::size_t end = jpeg.rfind("\xFF\xD9");
    const std::string group = jpeg.substr(start, end - start);
    std::string repeated;
    for (int i = static_cast<int>(sos.size()); i < scans; ++i) repeated += group;
    jpeg.insert(end, repeated);
    return jpeg;
}

// A PNG of 16-bit RGBA, all black: a few hundred kilobytes holding hundreds of megabytes.
inline std::string deepPng(int width, int height) {
    VipsImage* black = nullptr;
    vips_black(&black, width, height, "bands", 4, nullptr);
    VipsImage* img = nullptr;
    vips_cast(black, &img, VIPS_FORMAT_USHORT, nullptr);
    g_object_unref(black);
    vips_image_set_int(img, VIPS_META_CONCURRENCY, 1);
    void* buf = nullptr;
    size_t len = 0;
    const int saved = vips_pngsave_buffer(img, &buf, &len, "compression", 9, nullptr);
    g_object_unref(img);
    if (saved != 0) return {};
    std::string bytes(static_cast<char*>(buf), len);
    g_free(buf);
    return bytes;
}

inline std::string littleEndian16(unsigned v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

// A GIF of `frames` frames of `width` x `height`, each coded as its first
// pixel only (a decoder leaves the rest as it was): 23 bytes a frame.
inline std::string gifOfFrames(unsigned width, unsigned height, int frames) {
    std::string gif = "GIF89a" + littleEndian16(width) + littleEndian16(height);
    gif += std::string("\x80\x00\x00", 3);              // a global table of two colours
    gif += std::string("\x00\x00\x00\xFF\xFF\xFF", 6);  // black, white
    for (int i = 0; i < frames; ++i) {
        gif += std::string("\x21\xF9\x04\x00\x01\x00\x00\x00", 8);  // a delay of 1/100 s
        gif += "\x2C" + littleEndian16(0) + littleEndian16(0) + littleEndian16(width) +
               littleEndian16(height) + std::string("\x00", 1);
        gif += std::string("\x02\x02\x44\x01\x00", 5);  // one pixel of colour 0, then the end
    }
    return gif + "\x3B";
}

inline std::string hostileBytes(std::string_view name, const std::filesystem::path& dir) {
    if (name == "svg")
        return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1000000\" height=\"1000000\">"
               "<rect width=\"100%\" height=\"100%\" fill=\"red\"/></svg>\n";
    if (name == "text") return "3 2\n0 128 255\n255 0 9\n";  // a libvips matrix
    if (name == "hugePng") return hugePng(60000);
    if (name == "truncatedJpeg") return truncatedJpeg();
    if (name == "vastFrames") return movieWithVastFrames(dir, 8000);
    if (name == "manyScans") return withScans(progressiveJpeg(16384, 3000, 3), 2649);
    if (name == "manyGrayScans") return withScans(progressiveJpeg(8000, 6000, 1), 883);
    if (name == "vastProgressive") return progressiveJpeg(16384, 3000, 3);
    if (name == "deepPng") return deepPng(16384, 3051);
    if (name == "gifCanvas") return gifOfFrames(4000, 4000, 2000);
    if (name == "squareMovie") {
        // A real H.264 frame of 7000 x 7000, as its header says.
        if (!writeTestVideo(dir / "square.mp4", 0, 7000, 7000, {7000, 7000})) return {};
        return readFile(dir / "square.mp4");
    }
    // A movie whose header declares frames of 16000 x 16000.
    if (name != "hugeMovie" || !writeTestVideo(dir / "huge.mp4", 0, 32, 16, {16000, 16000}))
        return {};
    return readFile(dir / "huge.mp4");
}

// The files, by the names hostileBytes takes.
inline constexpr const char* kHostileFiles[] = {
    "svg",       "text",          "hugePng",         "hugeMovie", "vastFrames", "truncatedJpeg",
    "manyScans", "manyGrayScans", "vastProgressive", "deepPng",   "gifCanvas",  "squareMovie"};

}  // namespace yx::test
