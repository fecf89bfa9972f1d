// The keyboard behind a pipe or a file: each byte is a key, escape sequences are
// extended keys (0 then a scan code), and the end of the input is no key.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/posix/stream_keyboard.h"

namespace {
// Owns both ends of a pipe; closing the writer is how a test ends the input, and setting it to -1
// stops the destructor closing it twice.
class pipe_input {
public:
    pipe_input() { EXPECT_EQ(pipe(ends), 0); }
    ~pipe_input()
    {
        close_writer();
        close(ends[0]);
    }
    void send(const std::string& bytes) { ASSERT_EQ(write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
    void close_writer()
    {
        if (ends[1] >= 0)
            close(ends[1]);
        ends[1] = -1;
    }
    int reader() const { return ends[0]; }

private:
    int ends[2] = {-1, -1};
};

// Reads keys until none is waiting; with the writer closed, that is the end of the input.
std::vector<uint8_t> keys_until_end(stream_keyboard& keyboard)
{
    std::vector<uint8_t> keys;
    while (keyboard.key_waiting())
        keys.push_back(keyboard.read_key());
    return keys;
}

TEST(stream_keyboard, bytes_and_sequences_read_as_pc_keys)
{
    struct key_case { const char* name; std::string input; std::vector<uint8_t> keys; };
    // Known sequences become 0 then a scan code, and a modifier such as ";5" is dropped. A lone
    // escape, an escape before a plain letter, or an unfinished sequence yields 27 and then the
    // bytes as they are. A complete unknown sequence is swallowed whole and reads as a single 27.
    const key_case cases[] = {
        {"plain bytes", "ab\r", {'a', 'b', '\r'}},
        {"zero and high bytes", std::string("\x00\xE9", 2), {0, 0xE9}},
        {"arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {0, 0x48, 0, 0x50, 0, 0x4D, 0, 0x4B}},
        {"application-mode arrows", "\x1bOA\x1bOD", {0, 0x48, 0, 0x4B}},
        {"arrow with a modifier", "\x1b[1;5A", {0, 0x48}},
        {"home, end, delete, page down", "\x1b[H\x1b[F\x1b[3~\x1b[6~", {0, 0x47, 0, 0x4F, 0, 0x53, 0, 0x51}},
        {"function keys", "\x1bOP\x1b[15~\x1b[24~", {0, 0x3B, 0, 0x3F, 0, 0x86}},
        {"lone escape at the end", "x\x1b", {'x', 27}},
        {"escape then a letter", "\x1bq", {27, 'q'}},
        {"unfinished sequence at the end", "\x1b[", {27, '['}},
        {"unknown sequence is one escape", "\x1b[99~z", {27, 'z'}},
    };
    for (const auto& c : cases) {
        pipe_input input;
        input.send(c.input);
        input.close_writer();
        stream_keyboard keyboard(input.reader(), false);
        EXPECT_EQ(keys_until_end(keyboard), c.keys) << c.name;
        EXPECT_TRUE(keyboard.input_ended()) << c.name;
    }
}

TEST(stream_keyboard, a_waiting_key_stays_until_read)
{
    pipe_input input;
    input.send("k");
    stream_keyboard keyboard(input.reader(), false);
    // Asking twice does not use up the key; only read_key takes it.
    EXPECT_TRUE(keyboard.key_waiting());
    EXPECT_TRUE(keyboard.key_waiting());
    EXPECT_EQ(keyboard.read_key(), 'k');
    EXPECT_FALSE(keyboard.key_waiting());
    // An empty pipe whose writer is still open is no key but not the end, so later bytes still
    // arrive.
    EXPECT_FALSE(keyboard.input_ended());
    // More input may still come while the pipe is open.
    input.send("m");
    EXPECT_TRUE(keyboard.key_waiting());
    EXPECT_EQ(keyboard.read_key(), 'm');
}

TEST(stream_keyboard, end_of_input_is_no_key_for_good)
{
    pipe_input input;
    input.close_writer();
    stream_keyboard keyboard(input.reader(), false);
    // Once the end is seen, every later poll stays false.
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(keyboard.key_waiting());
    EXPECT_TRUE(keyboard.input_ended());
    // A read after the end does not wait for ever.
    EXPECT_EQ(keyboard.read_key(), key_after_end_of_input);
}

TEST(stream_keyboard, empty_file_and_closed_descriptor_are_no_key)
{
    stream_keyboard from_dev_null(open("/dev/null", O_RDONLY | O_CLOEXEC), false);
    EXPECT_FALSE(from_dev_null.key_waiting());
    EXPECT_TRUE(from_dev_null.input_ended());

    // An unopened descriptor number acts like an empty input: no key, and the input counts as
    // ended.
    stream_keyboard from_closed(1000, false);
    EXPECT_FALSE(from_closed.key_waiting());
    EXPECT_TRUE(from_closed.input_ended());
}
}
