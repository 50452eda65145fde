#pragma once

// The main window on screen (offscreen) over the given ports, with the link's allowance for a
// loaded machine; null if it never showed.
#include "leddimmer.h"
#include "loadallowance.h"

#include <QTest>

#include <memory>
#include <string>
#include <vector>

inline std::unique_ptr<TMainForm> ShowForm(std::vector<std::string> ports)
{
    auto link = std::make_unique<BoardLink>(std::move(ports));
    AllowForLoad(*link, true);
    auto form = std::make_unique<TMainForm>(std::move(link));
    form->show();
    if (!QTest::qWaitForWindowExposed(form.get()))
        return nullptr;
    return form;
}
