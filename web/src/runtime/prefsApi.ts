import { defineApi } from "./api";
import { invokeCommand } from "./command";
import { listenEvent } from "./events";
import type { Prefs } from "./prefs";

const live = {
  prefsGet: () => invokeCommand<Prefs>("prefs_get"),
  onPrefs: (handler: (prefs: Prefs) => void) => listenEvent<Prefs>("settings-changed", handler),
};

export type PrefsApi = typeof live;
export const prefsApi: PrefsApi = defineApi(live, () => import("../demo/prefs").then((m) => m.demoPrefs));
