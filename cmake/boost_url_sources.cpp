// Boost.URL's compiled part, for the Windows build (Debian ships it for Linux only).
#include <boost/url/src.hpp>
