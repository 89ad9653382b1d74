#pragma once

#include "core/GuiExecutor.h"

#include <QObject>

namespace pb {

/// The GUI thread of the Qt program: Invoke and Post queue events to the thread of the context
/// object (the main thread). Invoke waits on a blocking queued call; the GUI thread's nested loops
/// (modal dialogs) keep serving these calls.
class QtGuiExecutor : public GuiExecutor {
public:
    /// context must live on the GUI thread and outlive every call.
    explicit QtGuiExecutor(QObject* context)
        : m_context(context)
    {
    }

    void Invoke(const std::function<void()>& fn) override;
    void Post(std::function<void()> fn) override;
    bool IsGuiThread() const override;

private:
    QObject* m_context;
};

} // namespace pb
