#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace http {

// A socket for a descriptor the server accepted itself (accept4 with SOCK_NONBLOCK). asio treats any
// descriptor it is handed as a stranger: it may be blocking, so the first wait switches it with an
// ioctl, and it may be a duplicate of another, so closing first removes it from the epoll set. Neither
// holds for ours, and both cost a system call on every connection that ever waits, so adopt() records
// what asio would know of a socket it had opened itself. Closing the last descriptor of a socket takes
// it out of the epoll set anyway.
class AdoptedSocket : public boost::asio::ip::tcp::socket {
 public:
  using boost::asio::ip::tcp::socket::socket;

  void adopt(const boost::asio::ip::tcp& protocol, int fd, boost::system::error_code& ec) {
    assign(protocol, fd, ec);
#if !defined(BOOST_ASIO_HAS_IOCP) && !defined(BOOST_ASIO_HAS_IO_URING_AS_DEFAULT)
    if (ec) return;
    namespace ops = boost::asio::detail::socket_ops;
    auto& state = impl_.get_implementation().state_;
    state = static_cast<ops::state_type>((state | ops::internal_non_blocking) & ~ops::possible_dup);
#endif
  }
};

}  // namespace http
