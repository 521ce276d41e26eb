#pragma once
// A small real movie file for the tests that need a decodable video: MPEG-4
// frames in an MP4 container, left half white, right half black, with the
// display matrix of a clockwise angle.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include <cstdint>
#include <filesystem>

namespace yx::test {

// False when FFmpeg could not make it (no encoder, a folder that is not there).
// A declared size, when given, is what the container's header claims for the
// frames (the frames themselves stay width x height), as a hostile file may;
// the frames are then H.264, whose header size the MP4 reader keeps (it takes
// an MPEG-4 stream's size from the stream itself).
struct DeclaredSize {
    int width = 0;
    int height = 0;
};
inline bool writeTestVideo(const std::filesystem::path& path, double angle = 0, int width = 32,
                           int height = 16, DeclaredSize declared = {}) {
    const AVCodec* codec =
        avcodec_find_encoder(declared.width > 0 ? AV_CODEC_ID_H264 : AV_CODEC_ID_MPEG4);
    if (!codec) return false;
    AVFormatContext* oc = nullptr;
    if (avformat_alloc_output_context2(&oc, nullptr, "mp4", path.c_str()) < 0) return false;
    AVStream* st = avformat_new_stream(oc, nullptr);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = width;
    c->height = height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = {1, 25};
    c->framerate = {25, 1};
    c->gop_size = 1;
    c->flags |= AV_CODEC_FLAG_QSCALE;
    c->global_quality = FF_QP2LAMBDA * 2;
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    bool ok = avcodec_open2(c, codec, nullptr) >= 0;
    if (ok) {
        avcodec_parameters_from_context(st->codecpar, c);
        if (declared.width > 0) {
            st->codecpar->width = declared.width;
            st->codecpar->height = declared.height;
        }
        st->time_base = c->time_base;
        auto* matrix = reinterpret_cast<int32_t*>(
            av_stream_new_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
        // The mp4 muxer stores the matrix transposed: what the demuxer reads back
        // is the opposite angle of the one set here.
        av_display_rotation_set(matrix, -angle);
        ok = avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 &&
             avformat_write_header(oc, nullptr) >= 0;
    }
    if (ok) {
        AVFrame* f = av_frame_alloc();
        f->format = c->pix_fmt;
        f->width = c->width;
        f->height = c->height;
        av_frame_get_buffer(f, 0);
        AVPacket* pkt = av_packet_alloc();
        auto drain = [&] {
            while (avcodec_receive_packet(c, pkt) >= 0) {
                av_packet_rescale_ts(pkt, c->time_base, st->time_base);
                pkt->stream_index = st->index;
                av_interleaved_write_frame(oc, pkt);
            }
        };
        for (int i = 0; i < 3; ++i) {
            av_frame_make_writable(f);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    f->data[0][y * f->linesize[0] + x] = x < width / 2 ? 235 : 16;
            for (int y = 0; y < height / 2; ++y)
                for (int x = 0; x < width / 2; ++x) {
                    f->data[1][y * f->linesize[1] + x] = 128;
                    f->data[2][y * f->linesize[2] + x] = 128;
                }
            f->pts = i;
            avcodec_send_frame(c, f);
            drain();
        }
        avcodec_send_frame(c, nullptr);
        drain();
        ok = av_write_trailer(oc) >= 0;
        av_packet_free(&pkt);
        av_frame_free(&f);
    }
    if (oc->pb) avio_closep(&oc->pb);
    avcodec_free_context(&c);
    avformat_free_context(oc);
    return ok;
}

}  // namespace yx::test
