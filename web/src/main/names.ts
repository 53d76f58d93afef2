import { t } from "../i18n/instance";
import type { LibraryNames } from "../library/api";

/** The names the back end gives books without author or title, in the interface language. */
export function fallbackNames(lng?: string): LibraryNames {
  return { unknownAuthor: t("library:unknownAuthor", { lng }), untitled: t("library:untitled", { lng }) };
}
