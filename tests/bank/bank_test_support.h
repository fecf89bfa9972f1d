#pragma once
// Small helpers for tests on real bank and instrument files: a temporary
// folder to work in, whole-file reads and writes, and timbres to store.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bank/bank.h"

namespace bank_test {
using bytes = std::vector<uint8_t>;

// A fresh folder under /tmp that is also the current directory while it lives.
class temp_folder {
public:
    temp_folder()
    {
        char pattern[] = "/tmp/velto-bank-XXXXXX";
        root_ = ::mkdtemp(pattern);
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(root_);
    }
    ~temp_folder()
    {
        std::filesystem::current_path(previous_);
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;

    std::string path(const std::string& name) const { return (root_ / name).string(); }
    // Names in the folder, sorted, hidden ones included.
    std::vector<std::string> names() const
    {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(root_))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }

private:
    std::filesystem::path root_;
    std::filesystem::path previous_;
};

inline bytes read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const bytes& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline uint16_t word_at(const bytes& data, size_t offset)
{
    return static_cast<uint16_t>(data.at(offset) | (data.at(offset + 1) << 8));
}

inline uint32_t long_at(const bytes& data, size_t offset)
{
    return word_at(data, offset) | (static_cast<uint32_t>(word_at(data, offset + 2)) << 16);
}

// A timbre whose every byte tells where it came from: values seed + i, all
// below 0x80 so they survive the bank unchanged.
inline instrument_record make_record(uint8_t seed)
{
    instrument_record record{};
    record.prefix[0] = static_cast<uint8_t>(0xA0 + (seed & 0x0F));
    record.prefix[1] = static_cast<uint8_t>(0xB0 + (seed >> 4));
    for (uint16_t i = 0; i < timbre_value_count; ++i)
        record.values[i] = static_cast<uint16_t>((seed + i) & 0x7F);
    return record;
}

// The instrument file of a record: 58 bytes of record, then zeros and the tail word 1.
inline bytes instrument_file_of(const instrument_record& record)
{
    bytes image(instrument_file_size, 0);
    instrument_pack_record(record, image.data());
    image[78] = 1;
    return image;
}

inline bool same_record(const instrument_record& left, const instrument_record& right)
{
    if (left.prefix[0] != right.prefix[0] || left.prefix[1] != right.prefix[1])
        return false;
    for (uint16_t i = 0; i < timbre_value_count; ++i)
        if (left.values[i] != right.values[i])
            return false;
    return true;
}
}
