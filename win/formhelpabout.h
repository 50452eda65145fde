#pragma once

#include "winform.h"

// The help window: the usage and about text in one editable memo, closed by its close box only,
// which hides it for the next time.
class Thelpabout : public WinForm
{
public:
    explicit Thelpabout(HWND owner);
    // Shows the window and returns once the user has closed it; `owner` takes no input meanwhile
    // and its timers keep ticking (this loop dispatches their messages).
    void ShowModal(HWND owner);

protected:
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    bool m_shown = false;
};
