#include "capture/vgm_writer.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "chip/opl2.h"

namespace {
// The buffer goes to the file when it holds this much, or when this much bus
// time has passed since the last flush, so a killed run loses little.
constexpr size_t flush_bytes = 16384;
constexpr uint64_t flush_interval_ns = 1'000'000'000;

void put_le32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

bool write_all_at(int fd, const uint8_t* bytes, size_t count, uint64_t offset)
{
    while (count > 0) {
        const ssize_t written = pwrite(fd, bytes, count, static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += written;
        count -= static_cast<size_t>(written);
        offset += static_cast<uint64_t>(written);
    }
    return true;
}
}

uint64_t vgm_samples_at(uint64_t nanoseconds)
{
    return static_cast<uint64_t>(static_cast<unsigned __int128>(nanoseconds) * vgm_sample_rate / 1'000'000'000u);
}

void vgm_encode_wait(uint64_t samples, std::vector<uint8_t>& out)
{
    while (samples > 0) {
        if (samples <= 16) {
            out.push_back(static_cast<uint8_t>(vgm_wait_short + samples - 1));
            return;
        }
        if (samples == vgm_samples_60th) {
            out.push_back(vgm_wait_60th);
            return;
        }
        if (samples == vgm_samples_50th) {
            out.push_back(vgm_wait_50th);
            return;
        }
        const auto step = static_cast<uint16_t>(samples > 0xFFFF ? 0xFFFF : samples);
        out.push_back(vgm_wait_samples);
        out.push_back(static_cast<uint8_t>(step & 0xFF));
        out.push_back(static_cast<uint8_t>(step >> 8));
        samples -= step;
    }
}

void vgm_pack_header(uint8_t* header, uint64_t file_size, uint64_t total_samples)
{
    memset(header, 0, vgm_header_size);
    memcpy(header, vgm_signature, 4);
    // The end-of-file offset counts from its own field.
    put_le32(header + vgm_field_eof_offset, static_cast<uint32_t>(file_size - vgm_field_eof_offset));
    put_le32(header + vgm_field_version, vgm_written_version);
    put_le32(header + vgm_field_total_samples, static_cast<uint32_t>(total_samples));
    put_le32(header + vgm_field_data_offset, static_cast<uint32_t>(vgm_header_size - vgm_field_data_offset));
    put_le32(header + vgm_field_ym3812_clock, opl2_clock_hz);
}

vgm_writer::~vgm_writer()
{
    finish(0);
}

bool vgm_writer::open(const std::string& path, std::string& error)
{
    this->path = path;
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "VELTO_CAPTURE=" + path + ": cannot create the file (" + strerror(errno) + ")";
        return false;
    }
    uint8_t header[vgm_header_size];
    vgm_pack_header(header, vgm_header_size + 1, 0);
    const uint8_t end_mark = vgm_end_of_data;
    if (!write_all_at(fd, header, sizeof header, 0) || !write_all_at(fd, &end_mark, 1, vgm_header_size)) {
        error = "VELTO_CAPTURE=" + path + ": cannot write the file (" + strerror(errno) + ")";
        ::close(fd);
        fd = -1;
        return false;
    }
    samples_written = 0;
    data_end = vgm_header_size;
    last_flush_ns = 0;
    failed = false;
    pending.clear();
    write_header_counts();
    return true;
}

void vgm_writer::advance_to(uint64_t nanoseconds)
{
    const uint64_t samples = vgm_samples_at(nanoseconds);
    if (samples > samples_written) {
        vgm_encode_wait(samples - samples_written, pending);
        samples_written = samples;
    }
}

void vgm_writer::write_register(uint64_t nanoseconds, uint8_t reg, uint8_t value)
{
    if (fd < 0)
        return;
    advance_to(nanoseconds);
    pending.push_back(vgm_ym3812_write);
    pending.push_back(reg);
    pending.push_back(value);
    if (pending.size() >= flush_bytes || nanoseconds - last_flush_ns >= flush_interval_ns) {
        last_flush_ns = nanoseconds;
        flush();
    }
}

void vgm_writer::flush()
{
    if (fd < 0 || failed)
        return;
    // The end mark follows the data on every flush and is overwritten by the next.
    pending.push_back(vgm_end_of_data);
    if (!write_all_at(fd, pending.data(), pending.size(), data_end)) {
        failed = true;
        write_error = errno;
        end_at_last_flush();
        return;
    }
    data_end += pending.size() - 1;
    pending.clear();
    write_header_counts();
}

// A flush that could not be stored in full (a full disk) may have left part of
// its commands over the end mark: the file is cut back to what the last good
// flush completed and ends there again, so it stays a valid capture of what it
// holds. The end mark goes where a byte lay already and needs no new room; the
// header still counts what the last good flush wrote.
void vgm_writer::end_at_last_flush()
{
    const uint8_t end_mark = vgm_end_of_data;
    write_all_at(fd, &end_mark, 1, data_end);
    // Should the cut fail, readers still stop at the end mark the header points at.
    if (ftruncate(fd, static_cast<off_t>(data_end + 1)) != 0)
        write_error = write_error ? write_error : errno;
}

void vgm_writer::write_header_counts()
{
    uint8_t field[4];
    // The end-of-file offset counts from field 0x04; the file ends after the end mark.
    put_le32(field, static_cast<uint32_t>(data_end + 1 - vgm_field_eof_offset));
    const bool offset_written = write_all_at(fd, field, 4, vgm_field_eof_offset);
    put_le32(field, static_cast<uint32_t>(samples_written));
    if (!offset_written || !write_all_at(fd, field, 4, vgm_field_total_samples)) {
        failed = true;
        write_error = errno;
    }
}

void vgm_writer::finish(uint64_t nanoseconds)
{
    if (fd < 0)
        return;
    advance_to(nanoseconds);
    flush();
    if (::close(fd) != 0 && !failed) {
        failed = true;
        write_error = errno;
    }
    fd = -1;
    if (failed)
        fprintf(stderr, "%s: VELTO_CAPTURE=%s: the capture is incomplete (%s); it holds the run up to then\n",
                program_invocation_short_name, path.c_str(), strerror(write_error));
}
