// A titled, rounded panel holding one numbered part of the archive form (or the run's progress).
#pragma once

#include <QWidget>

class QLabel;
class QVBoxLayout;

// The title (with its symbol) above the content, on a pale rounded fill that spans the width it is
// given. Content is added to content(); the box owns it. Main thread.
class SectionBox : public QWidget {
    Q_OBJECT
public:
    SectionBox(const QString& title, const QString& symbol, QWidget* parent = nullptr);

    QString title() const;
    void setTitle(const QString& title);
    // A name of the symbol table; an unknown one draws nothing.
    void setSymbol(const QString& symbol);
    // Spacing 12 between the title and each piece of content.
    QVBoxLayout* content() const { return content_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void showSymbol();

    QString symbol_;
    QLabel* symbolLabel_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    QVBoxLayout* content_ = nullptr;
};
