#pragma once

// One permit of updaterSemaphore, given back when the holder goes away or calls release(), so that no early
// return can keep it: a lost permit would silently disable every action that needs the library.
class UpdaterPermit
{
public:
    // Waits for a free permit.
    static UpdaterPermit take();
    // Holds nothing when every permit is taken.
    static UpdaterPermit tryTake();

    UpdaterPermit(UpdaterPermit&& other) noexcept;
    UpdaterPermit(const UpdaterPermit&) = delete;
    UpdaterPermit& operator=(const UpdaterPermit&) = delete;
    UpdaterPermit& operator=(UpdaterPermit&&) = delete;
    ~UpdaterPermit();

    explicit operator bool() const { return held; }

    // Gives the permit back now; the holder then holds nothing.
    void release();

private:
    explicit UpdaterPermit(bool taken);

    bool held = false;
};
