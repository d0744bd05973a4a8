// The config screen (route in router/routes.tsx).
import { Placeholder } from "@/components/Placeholder";

export function ConfigPage() {
  return <Placeholder name="config" />;
}
