// The service address: kept in "auth.json", outliving sign-out.
import { DEFAULT_API_BASE_URL } from "../settings";
import { authStore } from "./store";

export { DEFAULT_API_BASE_URL };

let cachedApiBaseUrl: string | undefined;

// Never fails: any store failure falls back to the hosted service.
export async function getApiBaseUrl(): Promise<string> {
  if (cachedApiBaseUrl) return cachedApiBaseUrl;
  try {
    const stored = await authStore.get("apiBaseUrl");
    if (typeof stored === "string" && stored !== "") {
      cachedApiBaseUrl = stored;
      return stored;
    }
  } catch {
    // The default below is the answer.
  }
  return DEFAULT_API_BASE_URL;
}

// An empty cached address is given as it is: it only arises from an address of
// nothing but "/", and the procedure client takes what the user set.
export function getApiBaseUrlSync(): string {
  return cachedApiBaseUrl !== undefined ? cachedApiBaseUrl : DEFAULT_API_BASE_URL;
}

export async function setApiBaseUrl(address: string): Promise<void> {
  const trimmed = address.replace(/\/+$/, "");
  cachedApiBaseUrl = trimmed;
  await authStore.set("apiBaseUrl", trimmed);
  await authStore.save();
}
