// Handles to the shell's key-value store files. The shell loads a file once and
// answers every later command by the store's resource id.
import { invokeNative } from "./nativeBridge";

export class PersistentStore {
  private loading: Promise<number> | undefined;

  constructor(readonly path: string) {}

  // Shared by every operation; a failed load stays failed for the rest of the run.
  private rid(): Promise<number> {
    if (!this.loading) this.loading = invokeNative<number>("plugin:store|load", { path: this.path });
    return this.loading;
  }

  async get<T = unknown>(key: string): Promise<T | undefined> {
    const rid = await this.rid();
    const [value, exists] = await invokeNative<[T, boolean]>("plugin:store|get", { rid, key });
    return exists ? value : undefined;
  }

  async set(key: string, value: unknown): Promise<void> {
    const rid = await this.rid();
    await invokeNative("plugin:store|set", { rid, key, value });
  }

  async delete(key: string): Promise<boolean> {
    const rid = await this.rid();
    return await invokeNative<boolean>("plugin:store|delete", { rid, key });
  }

  async save(): Promise<void> {
    const rid = await this.rid();
    await invokeNative("plugin:store|save", { rid });
  }
}

export const authStore = new PersistentStore("auth.json");
