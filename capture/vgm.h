#pragma once
// The VGM file format as far as this system writes and reads it: the header
// fields, the commands, and the format's own 44,100 Hz sample clock.
#include <stddef.h>
#include <stdint.h>

// Waits count samples at this rate, whatever chip the file drives.
constexpr uint32_t vgm_sample_rate = 44100;

// The header: signature, little-endian 32-bit fields at these offsets.
constexpr char vgm_signature[] = "Vgm ";
constexpr size_t vgm_field_eof_offset = 0x04;     // from this field to the end of the file
constexpr size_t vgm_field_version = 0x08;        // BCD, 0x151 for 1.51
constexpr size_t vgm_field_total_samples = 0x18;
constexpr size_t vgm_field_data_offset = 0x34;    // from this field to the data; 1.50 and later
constexpr size_t vgm_field_ym3812_clock = 0x50;
constexpr uint32_t vgm_first_version_with_data_offset = 0x150;
constexpr uint32_t vgm_first_version_with_ym3812 = 0x151;
// Before 1.50 the data starts right after a 64-byte header.
constexpr size_t vgm_legacy_data_start = 0x40;
// The header this system writes: version 1.51, with every field up to the YM3812's.
constexpr uint32_t vgm_written_version = 0x151;
constexpr size_t vgm_header_size = 0x80;

// Commands.
constexpr uint8_t vgm_ym3812_write = 0x5A;     // register, value
// The YMF262's two register sets, register and value each.
constexpr uint8_t vgm_ymf262_write_port0 = 0x5E;
constexpr uint8_t vgm_ymf262_write_port1 = 0x5F;
constexpr uint8_t vgm_wait_samples = 0x61;     // 16-bit count
constexpr uint8_t vgm_wait_60th = 0x62;        // 735 samples
constexpr uint8_t vgm_wait_50th = 0x63;        // 882 samples
constexpr uint8_t vgm_end_of_data = 0x66;
constexpr uint8_t vgm_data_block = 0x67;       // 0x66, type, 32-bit size, data
constexpr uint8_t vgm_wait_short = 0x70;       // 0x7n: n + 1 samples
constexpr uint16_t vgm_samples_60th = 735;
constexpr uint16_t vgm_samples_50th = 882;
