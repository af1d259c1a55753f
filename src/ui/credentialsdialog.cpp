/*
 * Asks for a proxy's user name and password in a modal dialog. The prompt's wording depends on
 * whether an earlier answer was refused. The answer is the two fields' texts, or nothing when the
 * dialog is not accepted.
 */
#include "ui/application.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>

namespace {

// The same small dialog on every platform: Qt draws it in the system's style.
class CredentialsDialog final : public CredentialsPrompt
{
public:
    std::optional<Credentials> ask(const QString &proxy, bool again) override
    {
        // The dialog lives on the stack. The layout and the rows parent every widget to it, so all
        // of them are freed when `ask` returns, after their texts have been read.
        QDialog dialog;
        dialog.setWindowTitle(QStringLiteral("Orvelle"));
        auto *layout = new QFormLayout(&dialog);
        auto *text = new QLabel(
            again
                ? QStringLiteral("代理服务器 %1 没有接受这个用户名和密码，请重新输入。").arg(proxy)
                : QStringLiteral("代理服务器 %1 需要用户名和密码。").arg(proxy));
        // Plain text, so a proxy name is never read as markup.
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        layout->addRow(text);
        auto *user = new QLineEdit;
        auto *password = new QLineEdit;
        password->setEchoMode(QLineEdit::Password);
        layout->addRow(QStringLiteral("用户名："), user);
        layout->addRow(QStringLiteral("密码："), password);
        auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        layout->addRow(buttons);
        QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        // Cancel and closing the window both give nullopt; two empty fields still count as an
        // answer.
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        return Credentials{user->text(), password->text()};
    }
};

} // namespace

std::unique_ptr<CredentialsPrompt> makeCredentialsDialog()
{
    return std::make_unique<CredentialsDialog>();
}
