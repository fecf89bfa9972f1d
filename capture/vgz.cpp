// VGZ: gzip around a VGM file, opened with zlib.
#include <stdio.h>
#include <zlib.h>

#include <algorithm>

#include "capture/capture_formats.h"

namespace {
constexpr unsigned char gzip_magic[3] = {0x1F, 0x8B, 0x08};  // ID1, ID2, deflate
constexpr int gzip_window_bits = 15 + 16;  // 32 KiB window, gzip header and trailer only
constexpr size_t inflate_step = 64 * 1024;

std::string hex(size_t value)
{
    char text[24];
    snprintf(text, sizeof text, "0x%zX", value);
    return text;
}
}

bool is_gzip(std::string_view data)
{
    return data.size() >= sizeof gzip_magic && static_cast<unsigned char>(data[0]) == gzip_magic[0] &&
           static_cast<unsigned char>(data[1]) == gzip_magic[1] && static_cast<unsigned char>(data[2]) == gzip_magic[2];
}

bool inflate_gzip(const std::string& file_name, std::string_view data, std::string& out, std::string& error,
                  size_t limit)
{
    out.clear();
    z_stream stream{};
    if (inflateInit2(&stream, gzip_window_bits) != Z_OK) {
        error = file_name_shown(file_name) + ": cannot start zlib";
        return false;
    }
    auto fail = [&](const std::string& message) {
        error = file_name_shown(file_name) + ": offset " + hex(stream.total_in) + ": " + message;
        inflateEnd(&stream);
        out.clear();
        return false;
    };
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    // zlib counts input in 32-bit units; a capture bigger than that is refused first.
    if (data.size() > 0xFFFFFFFFu)
        return fail("compressed file over 4 GiB");
    stream.avail_in = static_cast<uInt>(data.size());
    int result = Z_OK;
    while (result != Z_STREAM_END) {
        if (out.size() >= limit)
            return fail("inflates to more than " + std::to_string(limit >> 20) + " MiB; refused as hostile");
        const size_t before = out.size();
        const size_t step = std::min(inflate_step, limit - before);
        out.resize(before + step);
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + before);
        stream.avail_out = static_cast<uInt>(step);
        result = inflate(&stream, Z_NO_FLUSH);
        out.resize(before + step - stream.avail_out);
        if (result == Z_STREAM_END)
            break;
        if (result == Z_DATA_ERROR)
            return fail("damaged compressed data (" + std::string(stream.msg ? stream.msg : "zlib data error") + ")");
        if (result == Z_MEM_ERROR)
            return fail("out of memory while inflating");
        if (result == Z_BUF_ERROR || (result == Z_OK && stream.avail_in == 0 && stream.avail_out != 0))
            return fail("compressed data cut short");
        if (result != Z_OK)
            return fail("inflating failed (zlib " + std::to_string(result) + ")");
    }
    inflateEnd(&stream);
    return true;
}
