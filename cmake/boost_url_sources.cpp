// Boost.URL's compiled part, for the builds that cannot link the system's library: the
// Windows build (Debian ships it for Linux only) and the libc++ build.
#include <boost/url/src.hpp>
