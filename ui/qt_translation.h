// Qt's own texts (the folder dialog, the text fields' context menu, ...)
// in the user-interface language, read from the translations Qt installs.
#pragma once

namespace tavrin::ui {

// Installs Qt's translation for langId in place of the one before (English
// needs none). Runs on the application's thread once the application exists;
// elsewhere it does nothing. False when Qt has no translation for the
// language, which is logged; Qt then speaks English.
bool LoadQtTranslation(unsigned langId);

}  // namespace tavrin::ui
