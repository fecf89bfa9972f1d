// Instrument files: the 58-byte record read from the front of the file, and
// the 80-byte image written for each extracted timbre.
#include <string.h>

#include "bank/bank.h"
#include "platform/files.h"

int16_t instrument_read_file(const char* path, instrument_record& record)
{
    const int16_t handle = file_open_read(path);
    if (handle < 0)
        return instrument_err_open;
    uint8_t bytes[instrument_record_size];
    memset(bytes, 0, sizeof bytes);
    const uint16_t got = file_read(handle, bytes, sizeof bytes);
    file_close(handle);
    // The short form lacks only the two waveform words, which the zeroed tail supplies.
    if (got != instrument_record_size && got != instrument_short_size)
        return instrument_err_short;
    instrument_unpack_record(bytes, record);
    return instrument_ok;
}

void instrument_prepare_image(uint8_t* image)
{
    memset(image, 0, instrument_file_size);
    image[instrument_file_size - 2] = 1;
    image[instrument_file_size - 1] = 0;
}
