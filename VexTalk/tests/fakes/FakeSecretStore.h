// The tests' secret store: the in-memory one of the app.
#pragma once

#include "Platform/MemorySecretStore.h"

using FakeSecretStore = MemorySecretStore;
