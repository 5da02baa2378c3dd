// The camera's setup as text: section name -> key -> value, ordered by
// byte-wise comparison (the order fixes the parameters of set_setup requests).
#pragma once

#include <map>
#include <string>

using setupSection = std::map<std::string, std::string>;
using setupMap = std::map<std::string, setupSection>;
