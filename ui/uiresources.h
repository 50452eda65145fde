#pragma once

// Registers the files compiled into the Qt front-end (resources/glimtrace.qrc: the icon, the
// logo). Its library is static, so they are registered by hand before their first use.
void InitUiResources();
