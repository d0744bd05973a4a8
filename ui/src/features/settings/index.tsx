// The settings screen (route in router/routes.tsx).
import { Placeholder } from "@/components/Placeholder";

export function SettingsPage() {
  return <Placeholder name="settings" />;
}
