import "../i18n";
import { installContextMenuRule, installScrollReveal } from "../kit/page";
import { startEnvironment } from "./environment";
import { applyPrefs, loadPrefsMirror } from "./prefs";

/** The shared start of the main and settings pages, before their first render. */
export function bootPage(): void {
  startEnvironment(() => {
    installContextMenuRule();
    installScrollReveal();
  });
  applyPrefs(loadPrefsMirror());
}
