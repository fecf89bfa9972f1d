// Register access and card detection: the driver's only contact with the ports.
#include "driver/fm_driver.h"
#include "platform/ports.h"

namespace {
// The chip needs time to latch an address and longer to take a data byte; each
// status read takes one bus cycle, which is the delay.
constexpr uint8_t address_settle_reads = 6;
constexpr uint8_t data_settle_reads = 35;
// Long enough for timer 1, preset to 0xFF, to overflow once (80 us).
constexpr uint8_t timer_wait_reads = 200;

// The probe's timer settings: both timers masked and stopped; timer 1 started
// with timer 2 masked. A chip then shows IRQ and timer 1 in its status.
constexpr uint8_t timers_masked_stopped = timer1_mask | timer2_mask;
constexpr uint8_t timer1_start_timer2_masked = timer2_mask | timer1_start;
constexpr uint8_t status_timer_mask = status_irq | status_timer1 | status_timer2;
constexpr uint8_t status_timer1_expired = status_irq | status_timer1;

void settle(uint8_t reads)
{
    for (uint8_t i = 0; i < reads; ++i)
        port_read(io_port);
}
}

void fm_write(uint16_t reg, uint16_t value)
{
    port_write(io_port, static_cast<uint8_t>(reg));
    settle(address_settle_reads);
    port_write(static_cast<uint16_t>(io_port + 1), static_cast<uint8_t>(value));
    settle(data_settle_reads);
}

uint8_t fm_probe()
{
    fm_write(reg_timer_control, timers_masked_stopped);
    fm_write(reg_timer_control, timer_flags_reset);
    const uint8_t first_status = port_read(io_port);

    fm_write(reg_timer1_preset, 0xFF);
    fm_write(reg_timer_control, timer1_start_timer2_masked);
    settle(timer_wait_reads);
    const uint8_t second_status = port_read(io_port);

    fm_write(reg_timer_control, timers_masked_stopped);
    fm_write(reg_timer_control, timer_flags_reset);

    // A chip shows no flag before the timer runs and exactly IRQ plus timer 1 after;
    // an empty bus floats to 0xFF and fails the first test.
    const bool quiet_before = (first_status & status_timer_mask) == 0;
    const bool timer1_after = (second_status & status_timer_mask) == status_timer1_expired;
    return quiet_before && timer1_after ? 1 : 0;
}
