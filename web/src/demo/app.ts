import type { AppApi, AppInfo } from "../runtime/appApi";

const info: AppInfo = {
  version: "2.4.0",
  bookFormats: ["epub", "kepub", "azw3", "mobi", "fb2", "fb2.zip", "pdf", "cbz", "cbr"],
  features: { calibreMigration: true },
  os: "demo",
};

export const demoApp: AppApi = {
  getAppInfo: async () => structuredClone(info),
};
