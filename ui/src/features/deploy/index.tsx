// The deploy screen (route in router/routes.tsx).
import { Placeholder } from "@/components/Placeholder";

export function DeployWizard() {
  return <Placeholder name="deploy" />;
}
