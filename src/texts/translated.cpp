#include "texts/translated.h"

#include <QCoreApplication>

namespace texts {

QString translated(const Text &text)
{
    // Every row's Chinese is a whole literal, so its view ends where the literal's terminating zero lies.
    return text.chinese.empty() ? QString() : QCoreApplication::translate(kContext, text.chinese.data());
}

} // namespace texts
