// SPDX-License-Identifier: GPL-3.0-or-later
// stdout as the command line writes it: buffered, and every failure kept
// with its error number, so that output that never arrived (a full disk, a
// closed pipe, no stdout at all) is an error and not a success.
#pragma once

#include <array>
#include <streambuf>

class FdOutput : public std::streambuf {
public:
    explicit FdOutput(int fd) : fd_(fd) { setp(buffer_.data(), buffer_.data() + buffer_.size()); }
    FdOutput(const FdOutput&) = delete;
    FdOutput& operator=(const FdOutput&) = delete;

    // Flushes and closes the descriptor: 0, or the first failure's errno. A
    // descriptor that was never open and never written to is no failure.
    int Finish();

protected:
    int_type overflow(int_type c) override;
    int sync() override;

private:
    bool Drain();

    int fd_;
    int error_ = 0;
    bool written_ = false;
    std::array<char, 4096> buffer_{};
};
