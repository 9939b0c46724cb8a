/*
 * Hands out the client library's process-wide interfaces and reads failed status vectors, both as
 * text and as a verdict on whether the attachment is gone. The provider and utility interfaces
 * come from the master interface, and error texts are formatted through the utility interface.
 */
#include "db/firebird/firebird_client.h"

#include <iberror.h>

#include <array>

namespace brevant::fbclient {

Firebird::IMaster* master() {
  // A function-local static is initialised once, on first use, even when several threads arrive
  // together.
  static Firebird::IMaster* const instance = Firebird::fb_get_master_interface();
  return instance;
}

Firebird::IProvider* provider() {
  // Kept for the life of the process: every attachment goes through it.
  static Firebird::IProvider* const instance = master()->getDispatcher();
  return instance;
}

Firebird::IUtil* util() {
  static Firebird::IUtil* const instance = master()->getUtilInterface();
  return instance;
}

std::string errorText(Firebird::IStatus* status) {
  std::array<char, 4096> buffer{};
  unsigned length = util()->formatStatus(buffer.data(), static_cast<unsigned>(buffer.size()), status);
  std::string text(buffer.data(), std::min<size_t>(length, buffer.size()));
  text.resize(std::char_traits<char>::length(text.c_str()));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  // Callers show this text as the reason of a failure, so it must not be empty.
  if (text.empty()) text = "Firebird error";
  return text;
}

bool isConnectionLost(Firebird::IStatus* status) {
  if (!(status->getState() & Firebird::IStatus::STATE_ERRORS)) return false;
  // The vector holds (argument kind, value) pairs, or (kind, length, pointer) for counted strings;
  // error codes follow isc_arg_gds.
  const ISC_STATUS* v = status->getErrors();
  // The step must match the entry: for gds, code, cstring, length, pointer, end, i goes 0, 2, 5. A
  // fixed step of 2 would take the pointer for an argument kind. All codes are checked, as the
  // telling one need not come first.
  for (size_t i = 0; v[i] != isc_arg_end; i += v[i] == isc_arg_cstring ? 3 : 2) {
    if (v[i] != isc_arg_gds) continue;
    switch (v[i + 1]) {
      case isc_network_error:
      case isc_net_read_err:
      case isc_net_write_err:
      case isc_lost_db_connection:
      case isc_conn_lost:
      case isc_att_shutdown:
      case isc_shutdown:
      case isc_bad_db_handle:
        return true;
      default:
        break;
    }
  }
  return false;
}

}  // namespace brevant::fbclient
