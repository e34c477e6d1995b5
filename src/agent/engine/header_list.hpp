#pragma once
// HTTP headers as sent or received: in order, names as written, repeats kept.
#include "net/http_client.hpp"

namespace vornix::agent {

using HeaderList = net::HttpHeaders;
using net::find_header;

}  // namespace vornix::agent
