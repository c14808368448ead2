// The URL library's code, compiled once here (it is header-only on request).
#include <boost/url/src.hpp>
