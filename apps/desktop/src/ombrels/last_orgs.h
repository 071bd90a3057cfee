#pragma once
// The organisations each server's running helper last reported, for this
// process only: one map behind its own lock, held for one read, replacement
// or removal at a time.
#include <string>
#include <vector>

#include "prefs/org.h"

namespace ombrels::last_orgs {

// The list kept for `origin`, empty when none is.
std::vector<prefs::Org> get(const std::string& origin);
void put(const std::string& origin, std::vector<prefs::Org> orgs);
void erase(const std::string& origin);

}  // namespace ombrels::last_orgs
