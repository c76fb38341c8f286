// Build settings shared with the host (host/settings.json).
interface BuildSettings {
  hostedServiceUrl: string;
  devServiceUrl: string;
  demoAccountEmails: [string, string];
  demoPassword: string;
}

declare const __HF_SETTINGS__: BuildSettings;

export const DEFAULT_API_BASE_URL: string = __HF_SETTINGS__.hostedServiceUrl;
export const DEV_SERVICE_URL: string = __HF_SETTINGS__.devServiceUrl;
export const DEMO_ACCOUNT_EMAILS: readonly [string, string] = __HF_SETTINGS__.demoAccountEmails;
export const DEMO_PASSWORD: string = __HF_SETTINGS__.demoPassword;
