// The monitor screen (route in router/routes.tsx).
import { Placeholder } from "@/components/Placeholder";

export function MonitorPage() {
  return <Placeholder name="monitor" />;
}
