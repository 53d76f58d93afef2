import { listenEvent } from "../runtime/events";
import { loadPrefsMirror, type Prefs } from "../runtime/prefs";
import type { PrefsApi } from "../runtime/prefsApi";

export const demoPrefs: PrefsApi = {
  prefsGet: async () => loadPrefsMirror(),
  onPrefs: (handler: (prefs: Prefs) => void) => listenEvent<Prefs>("settings-changed", handler),
};
