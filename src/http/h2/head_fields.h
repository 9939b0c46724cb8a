// The fields of one HTTP/2 response head (":status" first) as nghttp2 takes them, with the bytes they
// point into. A head costs a few allocations whatever its number of fields: names and values are
// copied into one buffer, and the list nghttp2 reads is made once they are all in.
#pragma once

#include <nghttp2/nghttp2.h>

#include <boost/container/small_vector.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/headers.h"

namespace http::h2 {

// Handler fields a head leaves out because the writer frames them itself.
enum HeadSkip : unsigned { kSkipLength = 1, kSkipType = 2 };

class HeadFields {
 public:
  explicit HeadFields(int status);

  // A field the server adds itself: the name already in lower case, the value clean.
  void add(std::string_view name, std::string_view value);
  // The handler's fields in name order (the head then does not depend on the order they were set in),
  // as HTTP/2 carries them: names in lower case, values without control bytes (they become spaces, a
  // tab stays) and without blanks at their ends. Fields of an HTTP/1.x connection, invalid names and
  // those `skip` names are left out.
  void addHandlerFields(const Headers& headers, unsigned skip);
  // nghttp2's list of the fields; valid until the next add.
  const nghttp2_nv* frame();
  size_t size() const { return spans_.size(); }

 private:
  struct Span {
    size_t nameAt, nameLength, valueAt, valueLength;
  };
  size_t append(std::string_view bytes);

  std::string text_;
  boost::container::small_vector<Span, 16> spans_;
  boost::container::small_vector<nghttp2_nv, 16> list_;
};

}  // namespace http::h2
