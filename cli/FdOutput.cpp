// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/FdOutput.h"

#include <cerrno>
#include <unistd.h>

bool FdOutput::Drain()
{
    const char* next = pbase();
    while (next < pptr()) {
        if (error_ != 0)
            break;
        // Set before the call, so one attempt is enough for Finish to stop excusing an EBADF from
        // close.
        written_ = true;
        const ssize_t n = ::write(fd_, next, static_cast<std::size_t>(pptr() - next));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error_ = n < 0 ? errno : EIO;
            break;
        }
        // A write may take fewer bytes than it was given; the loop sends the rest.
        next += n;
    }
    // The buffer is emptied after a failure too. Its bytes are dropped, and as error_ stays set,
    // later drains write nothing and fail again.
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return error_ == 0;
}

FdOutput::int_type FdOutput::overflow(int_type c)
{
    if (!Drain())
        return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int FdOutput::sync() { return Drain() ? 0 : -1; }

int FdOutput::Finish()
{
    Drain();
    if (fd_ >= 0) {
        if (::close(fd_) != 0 && error_ == 0 && !(errno == EBADF && !written_) && errno != EINTR)
            error_ = errno;
        fd_ = -1;
    }
    return error_;
}
