// Record identifiers: random UUIDs in their 36-character upper-case text form.
#pragma once

#include <QString>

// A new random UUID such as "0F8FAD5B-D9CB-469F-A165-70867728950E".
[[nodiscard]] QString newUUID();
