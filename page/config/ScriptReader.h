#pragma once
// The scanner of inline scripts: it walks a script token by token, reads the object and array
// literals that stand in value position (after =, (, ",", :, ?, [, return, yield, await) with the
// literal reader, hands every string literal to ScriptCalls.h, and reads the body of a function
// called at once with its parameters bound (BoundParameters.h).

#include "page/PlayerConfig.h"
#include "page/config/BoundParameters.h"

#include <string_view>

namespace page::config {

// Scans `s` at nesting `level`; `bindings` (may be null) give bare names their values, inside
// `bindingDepth` functions called at once.
void ScanScript(std::string_view s, ConfigFindings& out, int level, const Bindings* bindings,
                int bindingDepth);

} // namespace page::config
