// The update service: background checks and checks asked for by the user. Main thread.
#pragma once

class UpdateService {
public:
    static UpdateService &shared();
    // Logs "Checking for updates in background..." and returns at once.
    void checkForUpdatesInBackground();
    // Logs "Checking for updates...".
    void checkForUpdates();

private:
    UpdateService() = default;
};
