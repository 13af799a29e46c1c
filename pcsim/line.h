// A serial line between a host-side transmitter/receiver (a UART, or a channel of the
// multiport board) and the device at its far end.  Characters travel in simulated
// time: each carries the format it was sent with, and a receiver set to another rate
// or word length sees garbage with a framing error.
#ifndef PCSIM_LINE_H
#define PCSIM_LINE_H

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "pcsim/pc.h"

namespace pcsim {

constexpr uint64_t PC_NEVER = UINT64_MAX;
constexpr uint32_t UART_CLOCK_RATE = 115200;   // 1.8432 MHz / 16

// How a character is framed on the wire: the divisor of the 115200 bit/s base rate
// and the LCR's framing bits (0-1 word length, 2 stop bits, 3-5 parity).
struct LineFormat {
    uint32_t divisor = 12;
    uint8_t frame = 0x03;
    bool operator==(const LineFormat &) const = default;
};
// Time one character of this format takes on the wire: start bit, data bits, parity
// bit, stop bits (1.5 with 5-bit words and LCR bit 2).
uint64_t lineCharNs(const LineFormat &f);
// Whether a receiver set to `rx` takes a character sent as `tx` cleanly: the same rate,
// word length and parity (the receiver checks only the first stop bit).
bool lineFormatsAgree(const LineFormat &rx, const LineFormat &tx);

// What a device sees of the host side.
struct LineHost {
    virtual ~LineHost() = default;
    virtual LineFormat hostFormat() const = 0;
    virtual bool hostDtr() const = 0;     // DTR as the line carries it
};

struct LineDevice {
    virtual ~LineDevice() = default;
    virtual void attach(LineHost *host) { this->host = host; }
    // The host finished sending ch at time now.
    virtual void receive(uint64_t now, uint8_t ch, const LineFormat &fmt) = 0;
    // When the device's next character has fully arrived at the host, or PC_NEVER.
    virtual uint64_t nextCharAt() const = 0;
    // Takes the character due at nextCharAt().
    virtual void takeChar(uint8_t *ch, LineFormat *fmt) = 0;
    // CTS, DSR, RI, DCD as the device drives them, in MSR bit positions 4-7.
    virtual uint8_t statusInputs() const = 0;
    virtual std::string describe() const = 0;
    LineHost *host = nullptr;
};

std::unique_ptr<LineDevice> makeLineDevice(const DeviceSpec &conf);

}  // namespace pcsim

#endif
