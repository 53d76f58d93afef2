import { defineApi } from "./api";
import { invokeCommand } from "./command";

export type AppInfo = {
  version: string;
  bookFormats: string[];
  features: { calibreMigration: boolean };
  [fact: string]: unknown;
};

const live = {
  getAppInfo: () => invokeCommand<AppInfo>("get_app_info"),
};

export type AppApi = typeof live;

export const appApi: AppApi = defineApi(live, () => import("../demo/app").then((m) => m.demoApp));
