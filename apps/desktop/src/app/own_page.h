#pragma once
// The app's own pages: how an address names the page files the app serves
// itself rather than a server's. Any thread may ask.
#include <string>

namespace app {

// An address of the app's own page files.
bool own_page(const std::string& url);
// Whether `url` is a page of the app's own scheme and host.
bool is_local(const std::string& url);

}  // namespace app
